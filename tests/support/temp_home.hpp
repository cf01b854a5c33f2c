// Points HOME at a fresh temporary folder (and clears APPDATA and VTX_CENTRAL_URL) for one test, so
// the data folder is the test's own; everything is restored and removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/env.hpp"

namespace vtx::test {

class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        old_ = env::get(name);
        set(value);
    }
    ~EnvVar() { set(old_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    void set(const std::optional<std::string>& v) {
        if (v) {
            env::set(name_, *v);
        } else {
            env::unset(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

class TempHome {
  public:
    TempHome()
        : dir_(make()),
          home_("HOME", dir_.string()),
          appdata_("APPDATA", std::nullopt),
          central_("VTX_CENTRAL_URL", std::nullopt) {}
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return dir_; }
    [[nodiscard]] std::filesystem::path data() const { return dir_ / ".Vantorix"; }

  private:
    static std::filesystem::path make() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vtx-home-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        return made != nullptr ? std::filesystem::path(made) : std::filesystem::path(tmpl);
    }
    std::filesystem::path dir_;
    EnvVar home_;
    EnvVar appdata_;
    EnvVar central_;
};

}  // namespace vtx::test
