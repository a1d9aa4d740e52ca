// SOAP documents: parse, and parse plus print, through XSOAP against rapidxml doing the same
// on the same bytes, for a 2 KB and a 1 MB document. The plain baseline parses a mutable copy
// of the text held in a reused buffer with the same flags and prints without indenting into a
// reused buffer. The earlier baseline (a fresh document, the text copied into its pool, the
// output buffer sized each time) is kept for comparison. The summary gives each against
// rapidxml as a ratio of CPU time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "generic/xml/rapidxml_config.h"
#include "generic/xml/xsoap.h"

namespace {

constexpr int kFlags = rapidxml::parse_no_data_nodes | rapidxml::parse_trim_whitespace;

std::string Posting(size_t i)
{
    const std::string n = std::to_string(i);
    return "<Posting Id=\"" + n + "\" Kind=\"sale\"><Room>" + std::to_string(100 + i % 400) +
           "</Room><Guest>M&amp;M Smith " + n + "</Guest><Outlet>Bar</Outlet><Amount>12.50</Amount>"
           "<Tax>2.38</Tax><Time>2026-12-12T23:30:00</Time><Text>2 x Espresso, 1 x Water</Text></Posting>\r\n";
}

std::string SoapDocument(size_t size)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                       "<SOAP-ENV:Body><m:PostCharges xmlns:m=\"urn:pms\"><Postings>\r\n";
    const std::string tail = "</Postings></m:PostCharges></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
    for (size_t i = 0; text.size() + tail.size() < size; ++i)
        text += Posting(i);
    return text + tail;
}

size_t RapidxmlParse(const std::string& text, bool print, std::vector<char>& out)
{
    rapidxml::xml_document<char> document;
    char* buffer = document.allocate_string(text.c_str(), text.size() + 1);
    document.parse<kFlags>(buffer);
    if (!print)
        return document.first_node() != nullptr;
    out.resize(2 * text.size() + 64);
    char* end = rapidxml::print(out.data(), document, rapidxml::print_no_indenting);
    return static_cast<size_t>(end - out.data());
}

// The plain baseline: the copy of the text and the output buffer are reused.
size_t RapidxmlPlain(const std::string& text, bool print, std::vector<char>& buffer, std::vector<char>& out)
{
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    rapidxml::xml_document<char> document;
    document.parse<kFlags>(buffer.data());
    if (!print)
        return document.first_node() != nullptr;
    char* end = rapidxml::print(out.data(), document, rapidxml::print_no_indenting);
    return static_cast<size_t>(end - out.data());
}

void BM_RapidxmlPlain(benchmark::State& state)
{
    const std::string text = SoapDocument(static_cast<size_t>(state.range(0)));
    std::vector<char> buffer(text.size() + 1);
    std::vector<char> out(2 * text.size() + 64);
    for (auto _ : state)
        benchmark::DoNotOptimize(RapidxmlPlain(text, state.range(1) != 0, buffer, out));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_RapidxmlParse(benchmark::State& state)
{
    const std::string text = SoapDocument(static_cast<size_t>(state.range(0)));
    std::vector<char> out;
    for (auto _ : state)
        benchmark::DoNotOptimize(RapidxmlParse(text, state.range(1) != 0, out));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_XsoapParse(benchmark::State& state)
{
    const std::string text = SoapDocument(static_cast<size_t>(state.range(0)));
    if (XSOAP(text).GetPrefix() != "SOAP-ENV")
        state.SkipWithError("document not parsed");
    for (auto _ : state) {
        XSOAP soap(text);
        if (state.range(1) != 0) {
            const xstring printed = soap.Str(0);
            benchmark::DoNotOptimize(printed.data());
        } else {
            benchmark::DoNotOptimize(&soap);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void Sizes(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"bytes", "print"});
    for (const int64_t size : {int64_t(2048), int64_t(1) << 20})
        for (const int64_t print : {0, 1})
            bench->Args({size, print});
}

BENCHMARK(BM_RapidxmlPlain)->Apply(Sizes);
BENCHMARK(BM_RapidxmlParse)->Apply(Sizes);
BENCHMARK(BM_XsoapParse)->Apply(Sizes);

} // namespace

int main(int argc, char** argv)
{
    std::vector<TRatioReporter::TPair> pairs;
    for (const char* size : {"2048", "1048576"})
        for (const char* print : {"0", "1"}) {
            const std::string args = std::string("/bytes:") + size + "/print:" + print;
            const std::string what = std::string(print[0] == '1' ? "parse+print " : "parse ") + size + " bytes";
            pairs.push_back({what + " vs plain rapidxml", "BM_XsoapParse" + args, "BM_RapidxmlPlain" + args});
            pairs.push_back({what + " vs rapidxml, earlier baseline", "BM_XsoapParse" + args,
                             "BM_RapidxmlParse" + args});
        }
    TRatioReporter reporter(pairs, true);
    return RunWithRatios(argc, argv, reporter);
}
