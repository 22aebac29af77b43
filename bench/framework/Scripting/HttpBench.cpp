// Request overhead of the scripts' HTTP client on loopback: one request per
// iteration to a server of the benchmark's own (127.0.0.1, plain http, one
// exchange per connection), a small body and a 1 MB body. The baseline is a
// bare libcurl easy call with a new handle per request, as the client makes;
// the client adds its options, the URL escaping, the query and the failure
// text. Unit: time per request.
#ifdef PEVREL_BENCH_HAS_LOOPBACK_SERVER
#include "LogUtils/Trace.h"
#include "LoopbackHttpServer.h"
#include "Scripting/Http/PevrelHttp.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

namespace {

PevrelTest::cLoopbackHttpServer& server()
{
    static TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    static const std::string big(1 << 20, 'x');
    static PevrelTest::cLoopbackHttpServer instance([](const PevrelTest::sHttpExchange& iExchange) {
        PevrelTest::sHttpAnswer answer;
        answer.fBody = iExchange.fTarget == "/big" ? big : "ok";
        return answer;
    });
    return instance;
}

size_t collect(char* iData, size_t iSize, size_t iCount, void* ioOut)
{
    static_cast<std::string*>(ioOut)->append(iData, iSize * iCount);
    return iSize * iCount;
}

void runPevrel(benchmark::State& ioState, const char* iPath)
{
    const std::string url = server().url(iPath);
    const sHttpSettings settings;
    for (auto _ : ioState)
    {
        cHttpRequest request;
        request.fUrl = url;
        std::string body;
        if (runHttpRequest(body, request, 30, settings) != 200)
            ioState.SkipWithError("request failed");
        benchmark::DoNotOptimize(body.data());
    }
}

void runBareCurl(benchmark::State& ioState, const char* iPath)
{
    const std::string url = server().url(iPath);
    for (auto _ : ioState)
    {
        std::string body;
        CURL* handle = curl_easy_init();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(handle) != CURLE_OK)
            ioState.SkipWithError("request failed");
        curl_easy_cleanup(handle);
        benchmark::DoNotOptimize(body.data());
    }
}

void BM_HttpSmallGet_Pevrel(benchmark::State& ioState) { runPevrel(ioState, "/small"); }
void BM_HttpSmallGet_BareCurl(benchmark::State& ioState) { runBareCurl(ioState, "/small"); }
void BM_Http1MBGet_Pevrel(benchmark::State& ioState) { runPevrel(ioState, "/big"); }
void BM_Http1MBGet_BareCurl(benchmark::State& ioState) { runBareCurl(ioState, "/big"); }

BENCHMARK(BM_HttpSmallGet_Pevrel)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HttpSmallGet_BareCurl)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Http1MBGet_Pevrel)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Http1MBGet_BareCurl)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
#endif
