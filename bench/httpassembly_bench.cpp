// Collecting one HTTP request of the own SOAP server's size from 1 KiB pieces (the socket
// worker's receive size): 1, 4 and 16 MiB bodies, with a length given and chunked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "generic/http/httpassembly.h"

namespace {

// Builds POST requests with bodies of 1, 4 and 16 MiB (the argument shifted left by 20) and times
// THttpAssembly taking each one in 1024-byte pieces. One request carries a Content-Length and a
// body of 'b'. The other is chunked in 4096-byte chunks of 'c', announced as hex 1000, and ends
// with a zero chunk, so its body is rounded up to whole chunks. Each iteration builds a fresh
// assembly with uint64_t(32) << 20, that is 33554432. The final Add result is passed to
// DoNotOptimize so the calls are not optimised away.
std::string LengthRequest(size_t body)
{
    return "POST /hv_soap HTTP/1.1\r\nSOAPAction: TestMessage\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n" +
           std::string(body, 'b');
}

std::string ChunkedRequest(size_t body)
{
    std::string text = "POST /hv_soap HTTP/1.1\r\nSOAPAction: TestMessage\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk(4096, 'c');
    for (size_t sent = 0; sent < body; sent += chunk.size())
        text += "1000\r\n" + chunk + "\r\n";
    return text + "0\r\n\r\n";
}

void Collect(benchmark::State& state, const std::string& request)
{
    for (auto _ : state) {
        THttpAssembly assembly(uint64_t(32) << 20);
        THttpAssembly::TResult result = THttpAssembly::WAITING;
        for (size_t at = 0; at < request.size(); at += 1024)
            result = assembly.Add(request.data() + at, uint32_t(std::min<size_t>(1024, request.size() - at)));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(request.size()));
}

void BM_CollectWithLength(benchmark::State& state)
{
    Collect(state, LengthRequest(size_t(state.range(0)) << 20));
}

void BM_CollectChunked(benchmark::State& state)
{
    Collect(state, ChunkedRequest(size_t(state.range(0)) << 20));
}

} // namespace

BENCHMARK(BM_CollectWithLength)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectChunked)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
