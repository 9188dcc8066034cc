#pragma once
// The downloads' test bench: a private home (registry and data folders), an
// HTTPS server on 127.0.0.1 with a certificate authority of its own that
// only these downloads trust, and the null window system for the dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/http_server.h"
#include "common/require.h"
#include "common/test_env.h"
#include "net/download.h"
#include "platform/dialogs/dialog.h"
#include "platform/ui/window_system.h"

namespace morvent::test {

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        MORVENT_REQUIRE(HaveTool("openssl"), "openssl");
        m_dir = MakeTempDir("net");
        m_tls = MakeTlsFiles(m_dir.string());
        ASSERT_TRUE(m_tls) << "openssl could not make the test certificates";
        server = std::make_unique<HttpServer>(*m_tls);
        net::NetConfig config;
        config.caFile = m_tls->caFile;
        config.stallTimeoutMs = 1000;
        config.packageFolder = PackageFolder().string();
        config.downloadSite = server->Url("/site/");
        net::SetNetConfig(config);
        ASSERT_TRUE(ui::Initialize(ui::MakeNullBackend(800, 600)).ok());
        ui::RegisterClass({"NetTestMain", [this](const ui::Message& m) -> std::int64_t {
                               if (onMain)
                                   onMain(m);
                               return ui::DefWindowProc(m);
                           }});
        main = ui::CreateWindow("NetTestMain", "main", ui::kWsVisible, 0, {0, 0, 400, 300}, 0);
        dialogs::InstallRecorder(&recorder);
    }
    void TearDown() override {
        dialogs::InstallRecorder(nullptr);
        onMain = nullptr;
        if (ui::IsInitialized())
            ui::Shutdown();
        server.reset();
        net::SetNetConfig({});
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::filesystem::path PackageFolder() const { return m_dir / "packages"; }
    std::filesystem::path Dir() const { return m_dir; }
    net::DownloadUi Ui() const {
        net::DownloadUi u;
        u.owner = main;
        return u;
    }

    TempHome home;
    // Proxies the environment may name must not catch the local server.
    ScopedEnv noProxy{"no_proxy", "127.0.0.1"};
    std::unique_ptr<HttpServer> server;
    dialogs::DialogRecorder recorder;
    ui::WindowId main = 0;
    std::function<void(const ui::Message&)> onMain;

private:
    std::filesystem::path m_dir;
    std::optional<TlsFiles> m_tls;
};

}  // namespace morvent::test
