// The allow-list of the page's calls to the friends features: one row per path, hostile ones
// beside the routes the friends and notifications views use.
#include <gtest/gtest.h>

#include <string>

#include <vestrilo/app/social_call.hpp>

namespace vestrilo::app {
namespace {

// Two table-driven tests check the rules that decide whether the page may make a call: one for the
// method and path together, one for the shapes of friend codes and nicknames on their own. Each
// table runs in a single loop with non-fatal expectations, so a wrong row does not hide the rows
// after it. The functions are called directly on plain strings, with no app or server behind them.
struct Case {
    const char* name;
    std::string method;
    // Owns its text, unlike `name`, because some rows build the path at run time; a pointer into
    // such a temporary would dangle before the loop reads it.
    std::string path;
    bool allowed;
};

// A path of exactly `size` bytes on the route below "/v1/me/friends/".
std::string friends_path_of(std::size_t size) {
    // The route takes 15 bytes, so a size of 120 gives 105 letters after it. A size below 15 would
    // wrap the unsigned subtraction and make the string constructor throw.
    const std::string route = "/v1/me/friends/";
    return route + std::string(size - route.size(), 'a');
}

// A path has to pass on its length, its bytes, its route and its query, and the refused rows
// mostly break one of these at a time. The length limit is inclusive: 120 bytes pass and 121 do
// not, though both paths have the same route and the same kind of code.
TEST(SocialCall, AllowsTheFriendsRoutesAndNothingElse) {
    // Near neighbours can have different answers, so compare rows before loosening a rule. An
    // empty tail passes below social but not below blocks. Underscores and dots pass in the
    // nickname check's `name`, while an underscore in `before` is refused. A percent sign is
    // refused even when it hides something harmless: `lang=i%74` decodes to `lang=it`, which is
    // allowed when spelled out.
    const Case cases[] = {
        // What the friends and notifications views send.
        {"social page", "GET", "/v1/me/social?lang=it", true},
        {"challenges", "GET", "/v1/me/challenges?lang=it", true},
        {"messages", "GET", "/v1/me/messages", true},
        {"feed", "GET", "/v1/me/feed?lang=it", true},
        {"add a friend", "POST", "/v1/me/friends", true},
        {"accept", "POST", "/v1/me/friends/ABCD-1234/accept", true},
        {"remove", "DELETE", "/v1/me/friends/ABCD-1234", true},
        {"block", "PUT", "/v1/me/blocks/ABCD-1234", true},
        {"unblock", "DELETE", "/v1/me/blocks/abc", true},
        {"message", "POST", "/v1/me/messages", true},
        {"messages read", "POST", "/v1/me/messages/read", true},
        {"report", "POST", "/v1/me/reports", true},
        {"profile", "PUT", "/v1/me/social", true},
        {"new code", "POST", "/v1/me/social/code", true},
        {"below social, empty", "GET", "/v1/me/social/", true},
        {"notifications", "GET", "/v1/me/notifications?lang=it", true},
        {"older notifications", "GET", "/v1/me/notifications?lang=it&before=1766800000000", true},
        {"preferences", "PUT", "/v1/me/notifications/prefs", true},
        {"notifications read", "POST", "/v1/me/notifications/read", true},
        {"nickname", "GET", "/v1/me/nickname", true},
        {"nickname check", "GET", "/v1/me/nickname/check?name=abc", true},
        {"nickname check, dots and underscores", "GET", "/v1/me/nickname/check?name=a.b_c-9", true},
        {"120 bytes", "DELETE", friends_path_of(120), true},
        // Methods.
        {"lower-case method", "get", "/v1/me/friends", false},
        {"PATCH", "PATCH", "/v1/me/friends", false},
        {"HEAD", "HEAD", "/v1/me/friends", false},
        {"empty method", "", "/v1/me/friends", false},
        // Length and bytes.
        {"121 bytes", "DELETE", friends_path_of(121), false},
        {"dot dot", "GET", "/v1/me/friends/../x", false},
        {"dot dot in the query", "GET", "/v1/me/feed?lang=..", false},
        {"double slash", "GET", "/v1/me//friends", false},
        {"empty segment below a route", "GET", "/v1/me/friends//accept", false},
        {"percent in the query", "GET", "/v1/me/feed?lang=i%74", false},
        {"space in the query", "GET", "/v1/me/feed?lang=i t", false},
        {"plus", "GET", "/v1/me/feed?lang=i+t", false},
        {"colon", "GET", "/v1/me/friends/a:b", false},
        {"non-ASCII", "GET", "/v1/me/friends/\xc3\xa9", false},
        {"backslash", "GET", "/v1/me/friends/\\..\\x", false},
        // Encoded separators the API would decode into another route.
        {"encoded slash", "GET", "/v1/me/blocks/a%2Fb", false},
        {"encoded slash, lower case", "GET", "/v1/me/friends/x%2f..%2fpurchases", false},
        {"encoded dot dot", "GET", "/v1/me/friends/%2e%2e/library", false},
        {"encoded question mark", "GET", "/v1/me/friends/a%3Fb", false},
        {"fragment", "GET", "/v1/me/feed#x", false},
        {"encoded fragment", "GET", "/v1/me/feed%23x", false},
        // Routes.
        {"below feed", "GET", "/v1/me/feed/x", false},
        {"below challenges", "POST", "/v1/me/challenges/5", false},
        {"below reports", "POST", "/v1/me/reports/1", false},
        {"blocks list", "GET", "/v1/me/blocks", false},
        {"blocks without a code", "GET", "/v1/me/blocks/", false},
        {"blocks, two levels", "PUT", "/v1/me/blocks/a/b", false},
        {"social, longer word", "GET", "/v1/me/socialx", false},
        {"another endpoint", "GET", "/v1/me/library", false},
        {"the account", "GET", "/v1/me", false},
        {"no leading slash", "GET", "v1/me/friends", false},
        {"empty path", "GET", "", false},
        {"a query only", "GET", "?/v1/me/friends", false},
        {"an address", "GET", "http://127.0.0.1/v1/me/friends", false},
        // Codes and identifiers below a route.
        {"dot segment", "POST", "/v1/me/friends/./accept", false},
        {"trailing dot segment", "GET", "/v1/me/social/.", false},
        {"code with an underscore", "DELETE", "/v1/me/friends/ab_cd", false},
        {"code with a dot", "PUT", "/v1/me/blocks/ab.cd", false},
        {"code with an equals sign", "PUT", "/v1/me/blocks/a=b", false},
        {"code with an ampersand", "DELETE", "/v1/me/friends/a&b", false},
        {"code after the nickname route", "GET", "/v1/me/nickname/check.x", false},
        // Queries.
        {"empty query", "GET", "/v1/me/feed?", false},
        {"query without a value", "GET", "/v1/me/feed?lang", false},
        {"query with an empty pair", "GET", "/v1/me/feed?lang=it&", false},
        {"second question mark", "GET", "/v1/me/feed?lang=it?x=1", false},
        {"query value with a slash", "GET", "/v1/me/feed?lang=/v1/me/library", false},
        {"query value with an underscore", "GET", "/v1/me/notifications?lang=it&before=1_0", false},
        {"nickname of two characters", "GET", "/v1/me/nickname/check?name=ab", false},
        {"nickname of 25 characters", "GET", "/v1/me/nickname/check?name=" + std::string(25, 'n'),
         false},
        {"nickname of 24 characters", "GET", "/v1/me/nickname/check?name=" + std::string(24, 'n'),
         true},
        {"nickname beginning with a dot", "GET", "/v1/me/nickname/check?name=.abc", false},
        {"nickname beginning with a dash", "GET", "/v1/me/nickname/check?name=-abc", false},
        {"nickname with an equals sign", "GET", "/v1/me/nickname/check?name=ab=c", false},
    };
    // The row's name, method and path go into the message because the comparison itself is between
    // two booleans and would not tell which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(is_allowed_social_call(c.method, c.path), c.allowed)
            << c.name << ": " << c.method << " " << c.path;
    }
}

// These are the same shapes that the path table meets inside whole calls, tried here without a
// route around them, so a failure points to the shape and not to the route or the query.
TEST(SocialCall, CodesAndNicknamesHaveTheirShapes) {
    // Letters, digits and dashes make a code, with no minimum beyond one character: a lone dash
    // passes and an empty text does not. The percent sign, the slash and the line break are
    // refused, so a code cannot add a segment to the path it is put in.
    const std::pair<const char*, bool> codes[] = {
        {"ABCD-1234", true}, {"a", true},     {"-", true},     {"", false},
        {"a_b", false},      {"a.b", false},  {"a b", false},  {"a/b", false},
        {"\xc3\xa9", false}, {"a%2F", false}, {"a\nb", false},
    };
    for (const auto& [text, expected] : codes)
        EXPECT_EQ(is_social_code(text), expected) << text;
    // The length runs from 3 to 24 characters, both ends included, and the first one must be a
    // letter or a digit: "9lives" passes, "_abc" does not, though an underscore is accepted
    // further on. In the non-ASCII row the hex escape ends at the "l" because that is no hex
    // digit; a following letter from a to f would be read as part of the escape.
    const std::pair<std::string, bool> nicknames[] = {
        {"abc", true},
        {"Ada.Lovelace_1-x", true},
        {"9lives", true},
        {"ab", false},
        {std::string(24, 'x'), true},
        {std::string(25, 'x'), false},
        {"_abc", false},
        {".abc", false},
        {"ab c", false},
        {"abc!", false},
        {"\xc3\xa9lan", false},
        {"", false},
    };
    for (const auto& [text, expected] : nicknames)
        EXPECT_EQ(is_nickname(text), expected) << text;
}

}  // namespace
}  // namespace vestrilo::app
