// Finding the test database and building controllers and sessions on it.
//
// The database is named by data.ini and FDDrivers.ini in the working folder
// (written by `scripts/pg config` into the bin folder), else by the
// environment: KS_TEST_PG_PORT, KS_TEST_PG_DB and optionally
// KS_TEST_PG_HOST, KS_TEST_PG_USER, KS_TEST_PG_PASSWORD.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/KSUtils.h"
#include "core/ServerController.h"
#include "core/UserSessionUnit.h"

namespace ks::dbtest {

inline std::string Env(const char* name, const std::string& fallback = "") {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The lines of data.ini and FDDrivers.ini for the test database; empty
// when nothing names one.
struct TestConfig {
    TStringList dataIni;
    std::string drivers;
};

inline TestConfig LoadTestConfig() {
    TestConfig config;
    if (FileExists("data.ini") && FileExists("FDDrivers.ini")) {
        config.dataIni.LoadFromFile("data.ini");
        TStringList drivers;
        drivers.LoadFromFile("FDDrivers.ini");
        config.drivers = drivers.Text();
        return config;
    }
    const std::string port = Env("KS_TEST_PG_PORT");
    const std::string db = Env("KS_TEST_PG_DB");
    if (port.empty() || db.empty()) return config;
    const TScrambleKey key = ScrambleKeyFromEnvironment();
    config.dataIni = TStringList{"[BaseGlob]",
                                 "DriverID=KSPG",
                                 "Server=" + Env("KS_TEST_PG_HOST", "127.0.0.1"),
                                 "Port=" + port,
                                 "Database=" + db,
                                 "User_Name=" + ScrambleSetting(Env("KS_TEST_PG_USER", "kestrane_app"), key),
                                 "Password=" + ScrambleSetting(Env("KS_TEST_PG_PASSWORD", "kestrane"), key)};
    config.drivers = "[KSPG]\r\nBaseDriverID=PG\r\n";
    return config;
}

// A folder of its own with the test database's configuration, the timeout
// and debug-title lines left out, followed by extra lines; the controller
// of a library in that folder; sessions on it.
class DbFixture : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = LoadTestConfig();
        if (config_.dataIni.Count() == 0)
            GTEST_FAIL() << "No test database: run `scripts/pg config` for the bin folder or set KS_TEST_PG_PORT "
                            "and KS_TEST_PG_DB";
        static int counter = 0;
        folder_ = ::testing::TempDir() + "ks_db_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "/";
        ForceDirectories(folder_);
        StartController({});
    }

    void TearDown() override {
        ClearTestNow();
        controller_.reset();
        DeleteFile(folder_ + "data.ini");
        DeleteFile(folder_ + "FDDrivers.ini");
        rmdir(folder_.c_str());
    }

    // Rewrites the configuration with extra data.ini lines and starts a new
    // controller on it.
    void StartController(const TStringList& extraLines, const std::string& scrambledPasswordOverride = "") {
        controller_.reset();
        TStringList lines;
        for (const std::string& line : config_.dataIni) {
            const std::string upper = UpperCase(line);
            if (StartsStr("TIMEOUTURL", upper) || StartsStr("USEDEBUGTITLES", upper)) continue;
            if (!scrambledPasswordOverride.empty() && StartsStr("Password", line)) continue;
            lines.Add(line);
        }
        if (!scrambledPasswordOverride.empty()) lines.Add("Password=" + scrambledPasswordOverride);
        for (const std::string& line : extraLines) lines.Add(line);
        WriteFile(folder_ + "data.ini", lines.Text());
        WriteFile(folder_ + "FDDrivers.ini", config_.drivers);
        controller_ = std::make_unique<TIWServerController>(folder_ + "libkestrane.so");
    }

    // A session as it is once signed in: with its own connection.
    std::unique_ptr<TIWUserSession> NewSession() {
        auto session = std::make_unique<TIWUserSession>();
        session->OpenSessionConnection();
        return session;
    }

    // A connection of its own on the test database, e.g. to end another
    // connection's server process.
    std::unique_ptr<TFDConnection> SecondConnection() {
        auto c = std::make_unique<TFDConnection>();
        c->ConnectionDefName = "BaseGlob";
        c->Open(controller_->FDManager);
        return c;
    }

    static int BackendPid(TFDConnection& c) { return c.Query("SELECT pg_backend_pid() AS pid", {})->Fields(0).AsInteger(); }

    // Ends the server process of a connection and waits until it is gone.
    void TerminateBackend(int pid) {
        auto admin = SecondConnection();
        auto r = admin->Query("SELECT pg_terminate_backend(:pid, 5000) AS ok", {TVariant(static_cast<int32_t>(pid))});
        ASSERT_TRUE(r->Fields(0).AsBoolean());
    }

    TestConfig config_;
    std::string folder_;
    std::unique_ptr<TIWServerController> controller_;
};

}  // namespace ks::dbtest
