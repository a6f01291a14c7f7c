// The page learns the user's languages from the environment the launcher was started with, not
// from the process locale alone.
#include <cstdlib>

#include "shell/shell_fixture.hpp"

namespace vestrilo::shell {
namespace {

using nlohmann::json;
using test::run_app;
using test::TestAssets;

TEST(ShellLanguages, ThePageSeesTheEnvironmentsLanguagesInOrder) {
    // Read when the window opens, so set before the run; this test is its process's only one.
    ASSERT_EQ(::setenv("LANGUAGE", "pt_BR:fr_CA:de", 1), 0);
    ASSERT_EQ(::unsetenv("LC_ALL"), 0);
    ASSERT_EQ(::setenv("LC_MESSAGES", "es_ES.UTF-8", 1), 0);
    ASSERT_EQ(::setenv("LANG", "it_IT.UTF-8", 1), 0);

    TestAssets assets(test::basic_pages());
    AppConfig config = test::test_config(assets, "Languages");
    config.page_languages = {"it", "en", "de", "fr", "es"};
    Application app(std::move(config));
    json languages;
    const int status = run_app(app, [&](Handle& handle) {
        languages = test::js(handle, "Array.from(navigator.languages)");
    });
    EXPECT_EQ(status, 0);
    // WebKit shows the page the first language only: the first of the user's that the page
    // speaks.
    EXPECT_EQ(languages, json::array({"fr-CA"}));
}

}  // namespace
}  // namespace vestrilo::shell
