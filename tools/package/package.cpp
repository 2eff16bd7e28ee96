// package: builds and inspects update packages (host tool).
//
//   package build --out DIR --stage FILE [options]
//   package pointer FILE MANIFEST-PATH-ON-CARD
//   package inspect PACKAGE-DIR|MANIFEST [--target N]
//
// A package reaches a card with the card tool: `card put IMAGE ext DIR /update/NAME`, then the
// pointer file: `card put IMAGE ext POINTER /.sys_update.txt`.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "tools/package/package_builder.h"
#include "tools/package/package_inspect.h"

namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "usage: package <command> ...\n"
    "  build --out DIR --stage FILE [--dfu ADDRESS:FILE]... [--sil-fw FILE] [--sil-radio-fw FILE]\n"
    "        [--resources DIR [--compress]] [--name TEXT] [--target N] [--manifest-version N]\n"
    "        [--dfu-vendor N] [--dfu-product N] [--dfu-device N] [--timestamp SECONDS]\n"
    "      writes update.json, the stage file, firmware.dfu (one element per --dfu image, each\n"
    "      at an 8 KiB-aligned flash address), the wireless module's images and resources.tar\n"
    "      (with the resource folder's Manifest inside) into DIR\n"
    "  pointer FILE MANIFEST-PATH       writes the pointer file (e.g. /ext/update/pkg/update.json)\n"
    "  inspect DIR|MANIFEST [--target N] prints what the installer checks and its verdict;\n"
    "                                   exit status 0 only if it would accept the package\n";

bool parse_number(const char* text, uint64_t max, uint64_t& out) {
    char* end;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 0);
    if(errno || end == text || *end != '\0' || value > max) return false;
    out = value;
    return true;
}

bool parse_image(const std::string& text, PackageImage& image) {
    size_t colon = text.find(':');
    uint64_t address;
    if(colon == std::string::npos || !parse_number(text.substr(0, colon).c_str(), UINT32_MAX, address)) return false;
    image.address = (uint32_t)address;
    image.file = text.substr(colon + 1);
    return !image.file.empty();
}

int usage_error(const std::string& message) {
    std::cerr << "package: " << message << "\n" << kUsage;
    return 2;
}

int command_build(int argc, char** argv) {
    PackageInputs inputs;
    inputs.timestamp = (uint64_t)time(nullptr);
    for(int i = 0; i < argc; i++) {
        std::string option = argv[i];
        if(option == "--compress") {
            inputs.compress_resources = true;
            continue;
        }
        if(i + 1 >= argc) return usage_error("missing value after " + option);
        const char* value = argv[++i];
        uint64_t number = 0;
        struct {
            const char* name;
            uint64_t max;
            void (*apply)(PackageInputs&, uint64_t);
        } numbers[] = {
            {"--target", UINT8_MAX, [](PackageInputs& in, uint64_t v) { in.target = (uint8_t)v; }},
            {"--manifest-version", UINT32_MAX, [](PackageInputs& in, uint64_t v) { in.manifest_version = (uint32_t)v; }},
            {"--dfu-vendor", UINT16_MAX, [](PackageInputs& in, uint64_t v) { in.dfu_ids.vendor = (uint16_t)v; }},
            {"--dfu-product", UINT16_MAX, [](PackageInputs& in, uint64_t v) { in.dfu_ids.product = (uint16_t)v; }},
            {"--dfu-device", UINT16_MAX, [](PackageInputs& in, uint64_t v) { in.dfu_ids.device = (uint16_t)v; }},
            {"--timestamp", UINT64_MAX, [](PackageInputs& in, uint64_t v) { in.timestamp = v; }},
        };
        bool handled = false;
        for(const auto& entry : numbers) {
            if(option != entry.name) continue;
            if(!parse_number(value, entry.max, number)) return usage_error("bad number for " + option);
            entry.apply(inputs, number);
            handled = true;
        }
        if(handled) continue;
        if(option == "--out") {
            inputs.out_dir = value;
        } else if(option == "--stage") {
            inputs.stage = value;
        } else if(option == "--dfu") {
            PackageImage image;
            if(!parse_image(value, image)) return usage_error("--dfu wants ADDRESS:FILE");
            inputs.dfu_images.push_back(image);
        } else if(option == "--sil-fw") {
            inputs.sil_fw = value;
        } else if(option == "--sil-radio-fw") {
            inputs.sil_radio_fw = value;
        } else if(option == "--resources") {
            inputs.resources = value;
        } else if(option == "--name") {
            inputs.name = value;
        } else {
            return usage_error("unknown option " + option);
        }
    }
    if(inputs.out_dir.empty()) return usage_error("--out is required");
    std::string error;
    if(!package_build(inputs, error)) {
        std::cerr << "package: " << error << "\n";
        return 1;
    }
    return 0;
}

int command_pointer(int argc, char** argv) {
    if(argc != 2) return usage_error("pointer wants FILE and MANIFEST-PATH");
    std::string error;
    if(!package_write_pointer(argv[0], argv[1], error)) {
        std::cerr << "package: " << error << "\n";
        return 1;
    }
    return 0;
}

int command_inspect(int argc, char** argv) {
    if(argc < 1) return usage_error("inspect wants a package folder or manifest");
    fs::path manifest = argv[0];
    if(fs::is_directory(manifest)) manifest /= kPackageManifestName;
    InspectOptions options;
    for(int i = 1; i < argc; i++) {
        uint64_t number;
        if(strcmp(argv[i], "--target") != 0 || i + 1 >= argc || !parse_number(argv[++i], UINT8_MAX, number)) {
            return usage_error("inspect takes --target N only");
        }
        options.device_target = (uint8_t)number;
    }
    return package_inspect(manifest, options, std::cout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if(argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    std::string command = argv[1];
    if(command == "build") return command_build(argc - 2, argv + 2);
    if(command == "pointer") return command_pointer(argc - 2, argv + 2);
    if(command == "inspect") return command_inspect(argc - 2, argv + 2);
    if(command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    return usage_error("unknown command " + command);
}
