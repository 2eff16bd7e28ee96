// The fuzz targets' driver where no fuzzing engine is linked: runs every input file named on the
// command line (folders: every file in them), then a fixed number of inputs derived from them by
// deterministic mutations, so the suite's smoke run of a target costs a second and always sees the
// same inputs. A crash or an abort fails the run.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

std::vector<Input> load(int argc, char** argv) {
    std::vector<Input> inputs;
    auto add = [&](const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    for(int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        if(argument.rfind("-", 0) == 0) continue;  // engine options are ignored here
        if(std::filesystem::is_directory(argument)) {
            std::vector<std::filesystem::path> files;
            for(const auto& entry : std::filesystem::directory_iterator(argument)) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for(const auto& file : files) add(file);
        } else {
            add(argument);
        }
    }
    return inputs;
}

// A small linear congruential generator: the same mutations on every machine.
struct Random {
    uint64_t state = 0x2545F4914F6CDD1Dull;
    uint32_t next(uint32_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return bound ? uint32_t((state >> 33) % bound) : 0;
    }
};

Input mutate(const Input& seed, Random& random) {
    Input input = seed;
    unsigned edits = 1 + random.next(8);
    for(unsigned e = 0; e < edits; e++) {
        switch(random.next(5)) {
        case 0:
            if(!input.empty()) input[random.next(uint32_t(input.size()))] ^= uint8_t(1u << random.next(8));
            break;
        case 1:
            if(!input.empty()) input[random.next(uint32_t(input.size()))] = uint8_t(random.next(256));
            break;
        case 2:
            if(!input.empty()) input.resize(random.next(uint32_t(input.size())));
            break;
        case 3: input.insert(input.begin() + random.next(uint32_t(input.size() + 1)), uint8_t(random.next(256))); break;
        default: {
            static const uint8_t kInteresting[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0x0D, '/', '.', ' '};
            if(!input.empty()) input[random.next(uint32_t(input.size()))] = kInteresting[random.next(sizeof(kInteresting))];
        }
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Input> seeds = load(argc, argv);
    if(seeds.empty()) seeds.push_back({});
    for(const Input& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
    const char* count_text = getenv("FUZZ_REPLAY_MUTATIONS");
    unsigned count = count_text ? unsigned(atoi(count_text)) : 300;
    Random random;
    for(unsigned i = 0; i < count; i++) {
        Input input = mutate(seeds[random.next(uint32_t(seeds.size()))], random);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    printf("%zu seeds, %u derived inputs\n", seeds.size(), count);
    return 0;
}
