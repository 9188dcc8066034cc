// Downloads from an HTTPS server on 127.0.0.1: throughput of the download
// worker (block table, TLS, the 10 MiB limit) against the streaming reader
// the byte sources use, and how long Cancel takes to end a transfer that
// waits on a silent server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/http_server.h"
#include "common/test_env.h"
#include "net/download.h"
#include "platform/http.h"

namespace {

using morvent::test::HttpServer;

struct Bench {
    // Built once through Shared; if MakeTlsFiles fails the constructor returns early with server
    // left null, which each benchmark checks before skipping.
    Bench() {
        dir = morvent::test::MakeTempDir("bench-download");
        tls = morvent::test::MakeTlsFiles(dir.string());
        if (!tls)
            return;
        server = std::make_unique<HttpServer>(*tls);
        // The body is exactly kMaxDownloadBytes long, so the Downloader runs right up to its
        // limit, and BM_DownloadTenMebibytes checks for that exact size.
        std::string body(morvent::net::kMaxDownloadBytes, '\0');
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>(i * 31 + i / 4093);
        server->Add("/ten", body);
        HttpServer::Resource silent;
        silent.body = std::string(1 << 20, 's');
        // BM_CancelToEnd waits until this same 64 KiB of body has gone out before it cancels.
        silent.stallAt = 64 * 1024;
        server->Add("/silent", silent);
        morvent::net::NetConfig config;
        // The CA file made along with the certificates lets the downloads accept the local server;
        // the config is set once, before any benchmark starts a Downloader.
        config.caFile = tls->caFile;
        config.stallTimeoutMs = 60000;
        morvent::net::SetNetConfig(config);
    }
    ~Bench() {
        // The server is stopped first, while the TLS files in dir still exist.
        server.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::optional<morvent::test::TlsFiles> tls;
    std::unique_ptr<HttpServer> server;
};

Bench& Shared() {
    // A function-local static, made on first use and shared by all three benchmarks, so the server
    // and its bodies are built once per process.
    static Bench bench;
    return bench;
}

void BM_DownloadTenMebibytes(benchmark::State& state) {
    Bench& b = Shared();
    if (!b.server) {
        state.SkipWithError("openssl could not make the certificates");
        return;
    }
    for (auto _ : state) {
        morvent::net::Downloader d;
        d.Start(b.server->Url("/ten"), morvent::net::TransferOptions());
        d.Join();
        auto result = d.TakeResult();
        if (!result || result->size() != morvent::net::kMaxDownloadBytes)
            state.SkipWithError("download failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(morvent::net::kMaxDownloadBytes));
}
BENCHMARK(BM_DownloadTenMebibytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The byte sources' streaming reader on the same resource, for comparison.
void BM_StreamTenMebibytes(benchmark::State& state) {
    Bench& b = Shared();
    if (!b.server) {
        state.SkipWithError("openssl could not make the certificates");
        return;
    }
    morvent::http::OpenOptions o;
    o.caFile = b.tls->caFile;
    for (auto _ : state) {
        auto body = morvent::http::Fetch(b.server->Url("/ten"), o);
        if (!body)
            state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(morvent::net::kMaxDownloadBytes));
}
BENCHMARK(BM_StreamTenMebibytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// From Cancel to the worker's end, while the server sends nothing.
void BM_CancelToEnd(benchmark::State& state) {
    Bench& b = Shared();
    if (!b.server) {
        state.SkipWithError("openssl could not make the certificates");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        morvent::net::Downloader d;
        // BodyBytesSent keeps counting across iterations, so the wait is measured from this
        // round's starting count.
        const std::uint64_t before = b.server->BodyBytesSent();
        d.Start(b.server->Url("/silent"), morvent::net::TransferOptions());
        while (b.server->BodyBytesSent() < before + 64 * 1024)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Only Cancel and the Join that waits for the worker's end are timed; starting the
        // transfer and the waits above are not.
        state.ResumeTiming();
        d.Cancel();
        d.Join();
    }
}
// Each round waits on the server, so the count is fixed at 20 rounds and wall time is used.
BENCHMARK(BM_CancelToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
