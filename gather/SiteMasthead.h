#pragma once

// The masthead that signs a site's content, found by the site's gather URL: custom and operator sites are
// signed by their action site's masthead. Mastheads already loaded are asked first, then the file named by
// KIVClientActionMastheadPath, then the files of the client's action-site folder ("*.?ywm"), of "__Global"
// beside it ("*.*ywm") and of the gather database's "gather" folder ("*.?ywm"). Every masthead loaded on the
// way stays in MastheadCollection::The(). A file that does not load is logged and the search goes on.

#include "core/DebuggableException.h"
#include "formats/URL.h"
#include "site/MastheadItem.h"

class NoMastheadMatchesURL : public DebuggableException {};

MastheadItem GetMastheadFromURL(const URL& gatherURL);
