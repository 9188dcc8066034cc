// Downloads over HTTPS from a server the test starts: the block table and
// its limit, the progress reports, every way a transfer can go wrong, and
// Cancel in the dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "net/download.h"
#include "net/net_fixture.h"
#include "platform/dialogs/dialog.h"

namespace morvent {
namespace {

using test::HttpServer;
using test::NetTest;

HttpServer::Resource Res(std::string body, bool announced = true,
                         std::size_t stallAt = static_cast<std::size_t>(-1)) {
    HttpServer::Resource r;
    r.body = std::move(body);
    r.omitContentLength = !announced;
    r.stallAt = stallAt;
    return r;
}

TEST(BlockTable, CountsFullBlocksAndRefusesWhatPassesTenMebibytes) {
    struct Case {
        std::size_t first, second;  // two appends
        std::size_t filledFirst, filledSecond;
    } cases[] = {
        {1, 10238, 0, 0},
        {1, 10239, 0, 1},      // the block fills on the second append
        {10240, 0, 1, 0},      // exactly one block
        {10239, 10242, 0, 2},  // one append completes two blocks
        {net::kMaxDownloadBytes, 0, 1024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.second));
        net::BlockTable t;
        std::string a(c.first, 'a'), b(c.second, 'b');
        a[0] = 'x';
        std::size_t filled = 99;
        ASSERT_TRUE(t.Append(a, &filled));
        EXPECT_EQ(filled, c.filledFirst);
        ASSERT_TRUE(t.Append(b, &filled));
        EXPECT_EQ(filled, c.filledSecond);
        EXPECT_EQ(t.Assemble(), a + b);
    }
    net::BlockTable t;
    ASSERT_TRUE(t.Append(std::string(net::kMaxDownloadBytes - 1, 'x')));
    EXPECT_FALSE(t.Append("yz"));  // one byte too many: nothing of it is taken
    EXPECT_EQ(t.Size(), net::kMaxDownloadBytes - 1);
    EXPECT_EQ(net::ProgressText(10240), "Downloaded: 10K");
}

TEST_F(NetTest, DownloadsOverHttpsAndReportsEachFullBlock) {
    struct Case {
        std::size_t size;
        std::vector<std::uint64_t> reports;
        bool lengthKnown;
    } cases[] = {
        {10240, {10240}, true},  // the progress line once, with 10K
        {25000, {10240, 20480}, true},
        {25000, {10240, 20480}, false},  // the body ends where the connection closes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string body(c.size, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
        server->Add("/blob", Res(body, c.lengthKnown));
        std::vector<std::uint64_t> reports;
        net::Downloader d;
        d.Start(server->Url("/blob"), net::TransferOptions(),
                [&](std::uint64_t total) { reports.push_back(total); });
        d.Join();
        auto result = d.TakeResult();
        ASSERT_TRUE(result) << d.Outcome().error.what();
        EXPECT_EQ(*result, body);
        EXPECT_EQ(reports, c.reports);
    }
}

TEST_F(NetTest, UnsafeOrFailingTransfersEndCleanlyWithNothing) {
    HttpServer plain;
    plain.Add("/codecbase.xml", "<CODECBASE/>");
    const std::string big(20u << 20, 'z');
    HttpServer::Resource redirect;
    redirect.status = 302;
    redirect.location = plain.Url("/codecbase.xml");
    server->Add("/plain-redirect", redirect);
    server->Add("/big", big);
    server->Add("/big-unannounced", Res(big, false));
    server->Add("/stall", Res(std::string(50000, 's'), true, 5000));
    server->Add("/empty", std::string());
    server->Add("/ok", "fine");
    struct Case {
        const char* what;
        std::string url;
        const char* error;  // part of the error text
        const char* proxy = nullptr;
    } cases[] = {
        {"plain HTTP address", plain.Url("/codecbase.xml"), "not HTTPS"},
        {"redirect to plain HTTP", server->Url("/plain-redirect"), "redirect"},
        {"20 MB announced", server->Url("/big"), "larger than 10485760"},
        {"20 MB unannounced", server->Url("/big-unannounced"), "larger than 10485760"},
        {"server stalls", server->Url("/stall"), "stopped sending"},
        {"missing resource", server->Url("/nothing"), "404"},
        {"empty answer", server->Url("/empty"), "empty answer"},
        // The environment's proxy is used: one that refuses makes the download fail.
        {"proxy from the environment", server->Url("/ok"), "HTTP transfer failed",
         "http://127.0.0.1:9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<test::ScopedEnv> proxy, noProxy;
        if (c.proxy) {
            proxy.emplace("https_proxy", c.proxy);
            noProxy.emplace("no_proxy", "");
        }
        const auto start = std::chrono::steady_clock::now();
        net::Downloader d;
        d.Start(c.url, net::TransferOptions());
        d.Join();
        EXPECT_FALSE(d.TakeResult());
        EXPECT_NE(d.Outcome().error.what().find(c.error), std::string::npos)
            << d.Outcome().error.what();
        EXPECT_NE(d.Outcome().error.what().find(c.url), std::string::npos) << "names the address";
        // Nothing waits for the 30 s default: the stall limit here is 1 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    EXPECT_TRUE(plain.Requests().empty()) << "nothing went out in the clear";
}

TEST_F(NetTest, CancelStopsTheTransferAtOnceAndClosesTheDialog) {
    // 30 KiB arrive, then the server holds the connection open; only Cancel
    // can end the transfer (the stall limit is a minute here).
    net::NetConfig config = net::CurrentNetConfig();
    config.stallTimeoutMs = 60000;
    net::SetNetConfig(config);
    server->Add("/slow", Res(std::string(200000, 'q'), true, 30720));

    recorder.LeaveOpen();
    std::atomic<bool> stop{false};
    std::string shown;
    int inked = 0;
    std::chrono::steady_clock::time_point cancelledAt;
    onMain = [&](const ui::Message& m) {
        if (m.kind != ui::kUser + 1)
            return;
        const auto windows = dialogs::OpenDialogs();
        ASSERT_EQ(windows.size(), 1u);
        dialogs::Dialog* d = dialogs::DialogOf(windows[0]);
        shown = d->ItemText(net::kDownloadStatusId);
        // The status line is drawn: dark text on the light dialog face.
        const gfx::Bitmap face = d->Render();
        const dialogs::Control* status = d->Item(net::kDownloadStatusId);
        for (int y = status->rect.y; y < status->rect.y + status->rect.height; ++y)
            for (int x = status->rect.x; x < status->rect.x + status->rect.width; ++x)
                inked += (face.row(y)[x] & 0xFF) < 0x60;
        if (const char* out = std::getenv("MORVENT_NET_SHOT"))
            (void)gfx::WriteBmpFile(out, face);
        cancelledAt = std::chrono::steady_clock::now();
        ui::PostMessage(windows[0], ui::kCommand, dialogs::kIdCancel, 0);
    };
    std::thread watcher([&] {
        while (!stop && server->BodyBytesSent() < 30720)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Let the third block's progress message arrive first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ui::PostMessage(main, ui::kUser + 1, 0, 0);
    });
    const net::DownloadResult r = net::RunDownloadDialog(server->Url("/slow"), Ui());
    const auto closed = std::chrono::steady_clock::now();
    stop = true;
    watcher.join();

    EXPECT_EQ(r.code, net::kDownloadCancelled);
    EXPECT_FALSE(r.data);
    EXPECT_EQ(shown, "Downloaded: 30K");
    EXPECT_GT(inked, 20);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].name, "342");
    EXPECT_EQ(recorder.records()[0].result, net::kDownloadCancelled);
    const auto ms = std::chrono::duration<double, std::milli>(closed - cancelledAt).count();
    std::cout << "cancel to dialog closed: " << ms << " ms\n";
    EXPECT_LT(ms, 5000) << "Cancel must not wait for the stall limit";
}

}  // namespace
}  // namespace morvent
