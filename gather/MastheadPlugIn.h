#pragma once

// MastheadPlugIn: serves the action-site masthead at "masthead" and "masthead/masthead.aywm": the copy
// ("ActionSite.aywm") in the relay's current mirror of the action site when there is one, else the deployment
// masthead file the relay runs on; 404 "Masthead file not found" when neither exists. The action site's gather
// URL is the deployment masthead's at construction.

#include "formats/URL.h"
#include "http/server/plugin/HTTPPlugIn.h"

class GatherState;

class MastheadPlugIn : public HTTPPlugIn {
public:
    explicit MastheadPlugIn(GatherState& state);
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;

private:
    GatherState& m_state;
    URL m_actionSite;
};
