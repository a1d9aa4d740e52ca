// Runs a fuzz target without libFuzzer: every seed file of a corpus folder, then a fixed
// number of deterministic mutations of them. Used for the short smoke run of the tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Provided by the fuzz target linked with this driver.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The error_code overload makes an unreadable or missing folder give no entries instead of
// throwing.
std::vector<std::string> ReadSeeds(const char* folder)
{
    std::vector<std::string> seeds;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // One empty seed ensures at least one input and keeps the later random() % seeds.size() from
    // dividing by zero.
    if (seeds.empty())
        seeds.emplace_back();
    return seeds;
}

std::string Mutate(std::string input, std::mt19937& random)
{
    // 1 to 8 mutations per input.
    const int steps = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < steps; ++i) {
        // at ranges over 0..size, so an insert can also append at the end.
        const size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        switch (random() % 5) {
        case 0: // flip a byte
            if (!input.empty())
                input[at % input.size()] = static_cast<char>(random());
            break;
        case 1: // insert a byte
            input.insert(input.begin() + static_cast<long>(at), static_cast<char>(random()));
            break;
        case 2: // erase a run
            if (!input.empty())
                input.erase(at % input.size(), 1 + random() % 16);
            break;
        case 3: // duplicate a run
            if (!input.empty()) {
                const size_t from = random() % input.size();
                // substr clamps the run length to what is left after from.
                input.insert(at, input.substr(from, 1 + random() % 64));
            }
            break;
        default: // truncate
            // at == size leaves the input unchanged; at == 0 empties it.
            input.resize(at);
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <corpus folder> <runs>\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> seeds = ReadSeeds(argv[1]);
    // A non-numeric runs argument parses as 0, so only the seeds run.
    const long runs = std::strtol(argv[2], nullptr, 10);
    // A fixed seed gives the same mutation sequence on every run, so a crash can be repeated.
    std::mt19937 random(12345);
    for (const std::string& seed : seeds)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
    for (long i = 0; i < runs; ++i) {
        const std::string input = Mutate(seeds[random() % seeds.size()], random);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    // The count assumes runs is not negative.
    std::printf("%ld inputs ran\n", runs + static_cast<long>(seeds.size()));
    return 0;
}
