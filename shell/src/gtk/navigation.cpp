// The navigation policy: the window only ever shows the application's own origin.
//
// WebKit asks before every navigation, of the main frame and of sub-frames alike, without
// saying which frame it is for; only the response decision tells the main frame's document
// apart. So the policy works in two steps:
//   - at the navigation: the app's origin is let through; an http(s) link activation or
//     new-window request goes to the desktop opener instead and is refused here; a registered
//     scheme of the application is let through (a sub-frame may show it, the page's policy
//     permitting); everything else (other web addresses, files, data, about:) is refused;
//   - at the response: a main-frame document that is not of the app's origin is refused.
// New windows are never opened: the shell has one.
#include <memory>
#include <string>

#include <vestrilo/base/log.hpp>

#include "gtk/core.hpp"

namespace vestrilo::shell::gtk {

namespace {

struct UriUnref {
    void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};

// The address as a log line may show it: without query and fragment, which may carry secrets.
std::string loggable(std::string_view uri) {
    return std::string(uri.substr(0, uri.find_first_of("?#")));
}

std::string scheme_of(const char* uri) {
    const char* scheme = g_uri_peek_scheme(uri);  // lower-cased; none when there is none
    return scheme != nullptr ? std::string(scheme) : std::string();
}

bool is_registered_scheme(const Core& core, const std::string& scheme) {
    for (const auto& [name, handler] : core.schemes) {
        if (g_ascii_strcasecmp(name.c_str(), scheme.c_str()) == 0) return true;
    }
    return false;
}

gboolean decide_navigation(Core& core, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && is_app_origin(core, uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }

    const std::string scheme = scheme_of(uri);
    const bool web = scheme == "http" || scheme == "https";
    const bool activation = new_window || webkit_navigation_action_get_navigation_type(action) ==
                                              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (web && activation) {
        webkit_policy_decision_ignore(decision);
        if (auto opened = open_uri_with_desktop(uri); !opened) {
            base::log::warn(kLogTarget, "collegamento esterno non aperto",
                            {base::log::field("uri", loggable(uri)),
                             base::log::field("error", opened.error())});
        }
        return TRUE;
    }
    if (!new_window && is_registered_scheme(core, scheme)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    base::log::info(kLogTarget, "navigazione rifiutata", {base::log::field("uri", loggable(uri))});
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean decide_response(Core& core, WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri != nullptr && is_app_origin(core, uri)) return FALSE;
    base::log::info(kLogTarget, "navigazione rifiutata",
                    {base::log::field("uri", loggable(uri != nullptr ? uri : ""))});
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

bool is_app_origin(const Core& core, std::string_view uri) {
    const std::string text(uri);
    GUri* raw = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (raw == nullptr) return false;
    const std::unique_ptr<GUri, UriUnref> parsed(raw);
    const char* scheme = g_uri_get_scheme(raw);
    const char* host = g_uri_get_host(raw);
    return scheme != nullptr && host != nullptr &&
           g_ascii_strcasecmp(scheme, core.config.asset_scheme.c_str()) == 0 &&
           std::string_view(host) == kAssetHost && g_uri_get_port(raw) == -1 &&
           g_uri_get_userinfo(raw) == nullptr;
}

gboolean decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    Core& core = *static_cast<Core*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return decide_navigation(core, decision, type);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_response(core, decision);
    }
    return FALSE;
}

}  // namespace vestrilo::shell::gtk
