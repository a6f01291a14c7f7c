// Throw-away folders and environment overrides for tests that touch real files.
//
// What a test may rely on:
//  * Each Sandbox is a fresh, empty folder of its own (mkdtemp under $TMPDIR,
//    or /tmp), named after the running test so a kept one can be found, and
//    removed with everything in it when the Sandbox goes away, even when the
//    test left read-only folders behind. Setting VESTRILO_KEEP_SANDBOX=1 keeps
//    it for a post-mortem instead (its path is printed).
//  * Relative paths given to the helpers must stay inside the sandbox; an
//    absolute path or one that climbs out with ".." throws, so a typo cannot
//    write into the developer's home.
//  * ScopedEnv restores a variable exactly (value, or absence) when it goes
//    out of scope. setenv() is not thread-safe: change the environment before
//    starting threads that read it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::test {

class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    Sandbox(Sandbox&&) = delete;
    Sandbox& operator=(Sandbox&&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    // root()/rel; rel "" gives the root itself.
    [[nodiscard]] std::filesystem::path path(std::string_view rel = {}) const;

    // Writes bytes to rel (replacing it), creating missing parent folders.
    std::filesystem::path write(std::string_view rel, std::string_view bytes) const;
    // The whole content of rel; throws when it cannot be read.
    [[nodiscard]] std::string read(std::string_view rel) const;
    [[nodiscard]] bool exists(std::string_view rel) const;
    // Creates rel and missing parents.
    std::filesystem::path mkdir(std::string_view rel) const;
    // Removes rel recursively; false when there was nothing.
    bool remove(std::string_view rel) const;
    // Every file and folder under rel, relative to it, sorted, folders with a
    // trailing '/': a compact picture of a tree to compare in one assertion.
    [[nodiscard]] std::vector<std::string> list(std::string_view rel = {}) const;

  private:
    std::filesystem::path root_;
};

// Gives every test of a suite its own sandbox: derive and use sandbox().
class SandboxTest : public ::testing::Test {
  protected:
    [[nodiscard]] Sandbox& sandbox() noexcept { return sandbox_; }

  private:
    Sandbox sandbox_;
};

// Sets (or with std::nullopt, unsets) an environment variable for its scope.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ScopedEnv(ScopedEnv&&) = delete;
    ScopedEnv& operator=(ScopedEnv&&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace vestrilo::test
