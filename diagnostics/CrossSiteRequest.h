#pragma once

// Whether a request was sent from a page of another site: its "Sec-Fetch-Site" is neither "same-origin" nor
// "none" (typed by the user), or its "Origin" is "null" or names another authority than its "Host".

class HTTPHeaders;

bool IsCrossSiteRequest(const HTTPHeaders& headers);
