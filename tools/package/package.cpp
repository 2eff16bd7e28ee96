// package: builds and inspects update packages (host tool).
//
//   package build --out DIR --stage FILE [options]
//   package pointer FILE MANIFEST-PATH-ON-CARD
//   package inspect PACKAGE-DIR|MANIFEST [--target N]
//
// A package reaches a card with the card tool: `card put IMAGE ext DIR /update/NAME`, then the
// pointer file: `card put IMAGE ext POINTER /.sys_update.txt`.

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "tools/common/tool_version.h"
#include "tools/package/package_builder.h"
#include "tools/package/package_inspect.h"

namespace fs = std::filesystem;

namespace {

// Decimal, 0x-hexadecimal or 0-octal, up to `max`; anything else is an error naming the option.
uint64_t parse_number(const std::string& option, const std::string& text, uint64_t max) {
    char* end;
    // strtoull sets errno on overflow but does not reset it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    unsigned long long value = strtoull(text.c_str(), &end, 0);
    // An empty text leaves end at the start, and unparsed characters leave it short of the
    // terminator: "08" is taken as octal, stops at the 8 and is refused. strtoull also accepts a
    // minus sign and wraps, so without the sign test "-1" would become UINT64_MAX and pass the
    // limit of --timestamp.
    if(errno || end == text.c_str() || *end != '\0' || text[0] == '-' || value > max) {
        throw CLI::ValidationError(option, "'" + text + "' is not a number from 0 to " + std::to_string(max));
    }
    return value;
}

// Splits at the first colon, so the file part may hold further ones: "0x08000000:C:/fw.bin" gives
// the address 0x08000000 and the file "C:/fw.bin". An empty address fails in parse_number. The
// file is not opened here; build_dfu reports one it cannot open.
PackageImage parse_image(const std::string& text) {
    size_t colon = text.find(':');
    if(colon == std::string::npos || colon + 1 == text.size()) {
        throw CLI::ValidationError("--dfu", "'" + text + "' is not ADDRESS:FILE");
    }
    PackageImage image;
    image.address = (uint32_t)parse_number("--dfu", text.substr(0, colon), UINT32_MAX);
    image.file = text.substr(colon + 1);
    return image;
}

// A numeric option that stores into `apply` after range checking.
template<typename Apply>
void add_number(CLI::App* app, const std::string& name, uint64_t max, Apply apply, const std::string& help) {
    // The lambda runs during parsing, after add_number has returned, so it holds its own copies of
    // the name, limit and setter. The setter sees only values up to `max`, which is why callers
    // can cast to a narrower type without losing bits, provided the limit matches that type.
    app->add_option_function<std::string>(
           name, [name, max, apply](const std::string& text) { apply(parse_number(name, text, max)); }, help)
        ->type_name("N");
}

// The options and callbacks keep references to `inputs`, so it has to outlive the parse; main owns
// it for that reason.
void add_build(CLI::App& app, PackageInputs& inputs) {
    CLI::App* build = app.add_subcommand(
        "build",
        "writes update.json, the stage file, firmware.dfu (one element per --dfu image), the wireless "
        "module's images and resources.tar (with the resource folder's Manifest inside) into DIR; "
        "payload files an earlier build left in DIR are removed first");
    build->add_option("--out", inputs.out_dir, "the package folder")->required()->type_name("DIR");
    build->add_option("--stage", inputs.stage, "the stage file")->required()->check(CLI::ExistingFile)->type_name("FILE");
    build->add_option_function<std::vector<std::string>>(
             "--dfu",
             [&inputs](const std::vector<std::string>& values) {
                 // The order of the values is kept and becomes the order of the elements in the
                 // DFU file.
                 for(const auto& value : values) inputs.dfu_images.push_back(parse_image(value));
             },
             "a firmware image at an 8 KiB-aligned flash address on pages 0 to 255")
        ->type_name("ADDRESS:FILE");
    build->add_option("--sil-fw", inputs.sil_fw, "the wireless module's application image")->check(CLI::ExistingFile);
    build->add_option("--sil-radio-fw", inputs.sil_radio_fw, "the wireless module's network-processor image")
        ->check(CLI::ExistingFile);
    CLI::Option* resources =
        build->add_option("--resources", inputs.resources, "the resource folder")->check(CLI::ExistingDirectory);
    // needs() makes the parser reject --compress without --resources, where there would be no
    // archive to compress.
    build->add_flag("--compress", inputs.compress_resources,
                    "compress the resource archive (resources.tar.hsds); not for the installer, which reads "
                    "plain tar and refuses such a package")
        ->needs(resources);
    build->add_option("--name", inputs.name, "the update's name");
    add_number(build, "--target", UINT8_MAX, [&inputs](uint64_t v) { inputs.target = (uint8_t)v; }, "hardware target");
    add_number(build, "--manifest-version", UINT32_MAX, [&inputs](uint64_t v) { inputs.manifest_version = (uint32_t)v; },
               "manifest format version");
    add_number(build, "--dfu-vendor", UINT16_MAX, [&inputs](uint64_t v) { inputs.dfu_ids.vendor = (uint16_t)v; },
               "DfuSe suffix vendor id");
    add_number(build, "--dfu-product", UINT16_MAX, [&inputs](uint64_t v) { inputs.dfu_ids.product = (uint16_t)v; },
               "DfuSe suffix product id");
    add_number(build, "--dfu-device", UINT16_MAX, [&inputs](uint64_t v) { inputs.dfu_ids.device = (uint16_t)v; },
               "DfuSe suffix device value");
    add_number(build, "--timestamp", UINT64_MAX, [&inputs](uint64_t v) { inputs.timestamp = v; },
               "creation time of the resource manifest (default: now)");
    // Runs from inside app.parse once this subcommand's options are stored, so `inputs` is
    // complete here. The warning about compression does not stop the build.
    build->callback([&inputs] {
        if(inputs.compress_resources) {
            std::cerr << "package: warning: --compress makes a package the installer refuses (it reads plain tar)\n";
        }
        std::string error;
        std::vector<fs::path> written;
        if(!package_build(inputs, error, &written)) {
            std::cerr << "package: " << error << "\n";
            // The message is printed here because app.exit in main only turns a RuntimeError into
            // its exit status, without printing anything.
            throw CLI::RuntimeError(1);
        }
        for(const fs::path& file : written) {
            std::cout << "wrote " << file.string() << " (" << fs::file_size(file) << " bytes)\n";
        }
    });
}

void add_pointer(CLI::App& app, std::string& pointer_file, std::string& manifest_path) {
    CLI::App* pointer = app.add_subcommand("pointer", "writes the pointer file (e.g. /ext/update/pkg/update.json)");
    // Neither path is checked for existence: the first file is about to be created, and the second
    // path is on the card, not on this host.
    pointer->add_option("FILE", pointer_file, "the pointer file to write")->required();
    pointer->add_option("MANIFEST-PATH", manifest_path, "the manifest's path on the card")->required();
    pointer->callback([&pointer_file, &manifest_path] {
        std::string error;
        if(!package_write_pointer(pointer_file, manifest_path, error)) {
            std::cerr << "package: " << error << "\n";
            throw CLI::RuntimeError(1);
        }
        // The length of the path is also the size of the file, since package_write_pointer stores
        // the text with no newline or terminator.
        std::cout << "wrote " << pointer_file << " (" << manifest_path.size() << " bytes)\n";
    });
}

void add_inspect(CLI::App& app, std::string& package, InspectOptions& options) {
    CLI::App* inspect = app.add_subcommand(
        "inspect", "prints what the installer checks and its verdict; exit status 0 only if it would accept the package");
    inspect->add_option("PACKAGE", package, "a package folder or its manifest")->required()->check(CLI::ExistingPath);
    // This --target belongs to the inspect subcommand and fills its own options, so it neither
    // clashes with the one of build nor shares its value.
    add_number(inspect, "--target", UINT8_MAX, [&options](uint64_t v) { options.device_target = (uint8_t)v; },
               "the device's hardware target");
    inspect->callback([&package, &options] {
        fs::path manifest = package;
        // PACKAGE may be either form; a folder is resolved to the manifest inside it, while any
        // other path is taken as the manifest itself.
        if(fs::is_directory(manifest)) manifest /= kPackageManifestName;
        // A false result becomes exit status 1, which lets scripts use the command as a check.
        if(!package_inspect(manifest, options, std::cout)) throw CLI::RuntimeError(1);
    });
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"package: builds and inspects update packages"};
    app.set_version_flag("--version", tool_version("package"));
    app.require_subcommand(1);
    // These variables are the storage the parser writes into, so they are declared before the
    // subcommands are registered and live until parsing has ended.
    PackageInputs inputs;
    // Set before parsing so that --timestamp, when given, replaces it.
    inputs.timestamp = (uint64_t)time(nullptr);
    std::string pointer_file, manifest_path, package;
    InspectOptions options;
    add_build(app, inputs);
    add_pointer(app, pointer_file, manifest_path);
    add_inspect(app, package, options);
    try {
        app.parse(argc, argv);
    } catch(const CLI::ParseError& e) {
        // The work itself happens inside app.parse, so this also receives the RuntimeError of a
        // failed command. --help and --version arrive as exceptions too; exit prints their text
        // and returns 0, while a usage error gives its message and a nonzero status.
        return app.exit(e);
    }
    return 0;
}
