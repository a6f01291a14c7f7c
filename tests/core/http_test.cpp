/*
 * Checks the parts of the HTTP layer that need no connection: the user agent text, the embedded CA
 * bundle, the encoding of request bodies and the spelling of methods. The tests share no state and
 * compare against literal values, so a change to what is sent must be matched here. The bundle is
 * examined only as text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <vestrilo/base/json.hpp>
#include <vestrilo/core/http.hpp>

namespace vestrilo::core::http {
namespace {

// The search resumes one character past each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

TEST(UserAgent, IsTheFixedTemplateWithTheBuildTarget) {
    EXPECT_EQ(user_agent(), "Vestrilo-Launcher/0.8.0 (linux; x86_64)");
}

TEST(EmbeddedCaBundle, HoldsCompleteCertificatesOnly) {
    const auto bundle = embedded_ca_bundle();
    ASSERT_FALSE(bundle.empty());
    EXPECT_TRUE(bundle.starts_with("-----BEGIN CERTIFICATE-----"));
    // Equal counts catch a bundle cut off inside its last certificate, which would hold one BEGIN
    // more than END.
    const auto begins = count_of(bundle, "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(begins, count_of(bundle, "-----END CERTIFICATE-----"));
    EXPECT_EQ(begins, embedded_ca_count());
    // A public root list has well over a hundred entries; a handful would mean the build
    // picked up some other file.
    EXPECT_GT(begins, 100U);
    EXPECT_EQ(bundle.find('\0'), std::string_view::npos);
}

TEST(Body, SerialisesEachKindWithItsContentType) {
    struct Case {
        const char* name;
        Body body;
        std::string content_type;
        std::string data;
    };
    // "z" is given before "a" but comes out after it; in the form a space becomes +, & becomes %26
    // and = becomes %3D. The length 4 is explicit because a string made from the bare literal
    // would stop at the NUL after "PK".
    const Case cases[] = {
        {"json is compact with sorted keys",
         Body::json(base::json::Value{{"z", 1}, {"a", {true, nullptr}}}), "application/json",
         R"({"a":[true,null],"z":1})"},
        {"form pairs in order", Body::form({{"grant_type", "refresh_token"}, {"x y", "a&b=c"}}),
         "application/x-www-form-urlencoded", "grant_type=refresh_token&x+y=a%26b%3Dc"},
        {"bytes as given", Body::bytes("application/zip", std::string("PK\0\3", 4)),
         "application/zip", std::string("PK\0\3", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.body.present());
        EXPECT_EQ(c.body.content_type(), c.content_type);
        EXPECT_EQ(c.body.data(), c.data);
    }
    EXPECT_FALSE(Body().present());
}

TEST(MethodName, SpellsTheFourMethods) {
    EXPECT_EQ(method_name(Method::get), "GET");
    EXPECT_EQ(method_name(Method::post), "POST");
    EXPECT_EQ(method_name(Method::put), "PUT");
    EXPECT_EQ(method_name(Method::del), "DELETE");
}

}  // namespace
}  // namespace vestrilo::core::http
