/*
 * Assembles an update package in one folder and writes the pointer file that names a manifest.
 * package_build refuses colliding names, clears what an earlier build left, then writes the stage
 * file, the DFU file, the wireless images and the resource archive. The manifest comes last,
 * because it needs the stage CRC and the archive's name. Helpers report failure by returning false
 * with a message in `error`; the build then stops and leaves the files written so far in place.
 */
#include "tools/package/package_builder.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "lib/toolbox/crc32_calc.h"
#include "tools/common/resource_pack.h"
#include "tools/package/resource_listing.h"

namespace fs = std::filesystem;

namespace {

// Replaces the former content of `data`. An empty file is a success with an empty vector, so
// callers that need content must test for it themselves.
bool read_file(const fs::path& path, std::vector<uint8_t>& data, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if(!in) {
        error = "cannot read " + path.string();
        return false;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Replaces an existing file and stores exactly `size` bytes, adding no newline or terminator.
bool write_file(const fs::path& path, const void* data, size_t size, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), (std::streamsize)size);
    if(!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

// What the installer writes: an element inside the flash, not touching its last byte, and on
// pages it can address.
bool check_element(const PackageImage& image, uint64_t size, std::string& error) {
    const std::string what = "--dfu " + image.file.string() + " at 0x" + [&] {
        char text[16];
        snprintf(text, sizeof text, "%08X", (unsigned)image.address);
        return std::string(text);
    }();
    // Added in 64 bits: 0xFFFFE000 plus 0x2000 would wrap to 0 in 32 bits and appear to end below
    // the flash. `end` is one past the last byte.
    uint64_t end = (uint64_t)image.address + size;
    if(image.address % kPackageFlashPageSize != 0) {
        error = what + ": address is not on an 8 KiB flash page";
    } else if(image.address < kPackageFlashBase || end >= kPackageFlashEnd) {
        error = what + ": outside the flash (0x08000000 to 0x08400000, last byte excluded)";
    } else if(size > 0 && (end - 1 - kPackageFlashBase) / kPackageFlashPageSize > kPackageLastWalkPage) {
        error = what + ": reaches past flash page 255, which the installer cannot write";
    } else {
        return true;
    }
    return false;
}

// Images are read and checked one by one, and nothing is written until all of them have passed.
// They are merged into one file, so their own file names do not appear in the package.
bool build_dfu(const PackageInputs& inputs, std::vector<fs::path>& written, std::string& error) {
    std::vector<DfuseElement> elements;
    for(const auto& image : inputs.dfu_images) {
        DfuseElement element{image.address, {}};
        if(!read_file(image.file, element.data, error)) return false;
        if(!check_element(image, element.data.size(), error)) return false;
        elements.push_back(std::move(element));
    }
    auto dfu = dfuse_build(elements, inputs.dfu_ids);
    written.push_back(inputs.out_dir / kPackageDfuName);
    return write_file(inputs.out_dir / kPackageDfuName, dfu.data(), dfu.size(), error);
}

// Removes the payload files an earlier build left in the folder: the fixed names and whatever
// its manifest names (plain file names only: nothing outside the folder is touched).
bool is_input(const PackageInputs& inputs, const fs::path& file) {
    std::vector<fs::path> files = {inputs.stage, inputs.sil_fw, inputs.sil_radio_fw};
    for(const auto& image : inputs.dfu_images) files.push_back(image.file);
    for(const fs::path& input : files) {
        std::error_code code;
        // Compares the files themselves, not the spelling of their paths, so a relative path or a
        // link to an input is recognised. With the error code argument, a path that cannot be
        // examined counts as different instead of throwing.
        if(!input.empty() && fs::equivalent(input, file, code)) return true;
    }
    return false;
}

bool clear_previous_package(const PackageInputs& inputs, std::string& error) {
    const fs::path& folder = inputs.out_dir;
    std::set<std::string> names = {kPackageManifestName, kPackageDfuName, kPackageResourcesName,
                                   kPackageCompressedResourcesName};
    std::vector<uint8_t> text;
    std::string ignored;
    // A manifest that cannot be opened is the normal case for a new folder, so its message is
    // dropped and only the fixed names are cleared.
    if(read_file(folder / kPackageManifestName, text, ignored)) {
        // cJSON_Parse expects a zero-terminated string, which the raw file bytes are not.
        text.push_back(0);
        cJSON* root = cJSON_Parse(reinterpret_cast<const char*>(text.data()));
        for(const char* key : {"updater_stage", "updater_dfu", "updater_sil_fw", "updater_sil_radio_fw", "updater_resources"}) {
            // Text that is not valid JSON gives a null root; cJSON's lookup, type test and delete
            // all accept null, so such a manifest adds no names.
            const cJSON* item = cJSON_GetObjectItem(root, key);
            if(!cJSON_IsString(item)) continue;
            std::string name = item->valuestring;
            // "sub/fw.bin" is skipped because its filename part is "fw.bin". The names "." and
            // ".." equal their own filename part, so they need tests of their own.
            if(!name.empty() && fs::path(name).filename() == name && name != "." && name != "..") names.insert(name);
        }
        cJSON_Delete(root);
    }
    for(const std::string& name : names) {
        // A file this build reads is never one to clear, wherever it lies.
        std::error_code code;
        // Missing files and directories are skipped here, so only an existing regular file can
        // lead to a removal error.
        if(!fs::is_regular_file(folder / name, code) || is_input(inputs, folder / name)) continue;
        fs::remove(folder / name, code);
        if(code) {
            error = "cannot remove " + (folder / name).string() + ": " + code.message();
            return false;
        }
    }
    return true;
}

bool build_resources(const PackageInputs& inputs, const fs::path& archive, std::string& error) {
    std::string listing = resource_listing_build(inputs.resources, inputs.timestamp, error);
    // Failure of the listing is recognised by the text in `error`, so the string must be empty
    // when package_build is called: a message left from before would stop the build here.
    if(!error.empty()) return false;
    // Checked before staging, where writing the generated listing would overwrite the user's file
    // of the same name in the copy.
    if(fs::exists(inputs.resources / kResourceManifestName)) {
        error = "the resource folder already holds a file named Manifest";
        return false;
    }
    // The archive brings its own manifest: pack a copy of the folder with it added.
    fs::path staging = inputs.out_dir / ".resources-staging";
    // An interrupted run can leave this folder behind, and its old files would otherwise end up in
    // the new archive.
    fs::remove_all(staging);
    fs::copy(inputs.resources, staging, fs::copy_options::recursive);
    bool ok = write_file(staging / kResourceManifestName, listing.data(), listing.size(), error);
    ResourcePackOptions options;
    options.compress = inputs.compress_resources;
    // Packs only if the listing was written. The result is kept in `ok` instead of returned at
    // once, so that the staging folder is removed after a failure as well.
    ok = ok && resource_pack_folder(staging, archive, options, error);
    fs::remove_all(staging);
    return ok;
}

// Optional payloads get a key only if they were given. The payload keys are repeated in
// clear_previous_package, so a new one has to be added there too, or a later build will not remove
// its file. Files are named without a folder, since package_build places them beside the manifest.
std::string manifest_text(const PackageInputs& inputs, uint32_t stage_crc, const std::string& resources_name) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "version", inputs.manifest_version);
    cJSON_AddNumberToObject(root, "target", inputs.target);
    cJSON_AddStringToObject(root, "update_name", inputs.name.c_str());
    cJSON_AddStringToObject(root, "updater_stage", inputs.stage.filename().string().c_str());
    cJSON_AddNumberToObject(root, "updater_stage_crc32", stage_crc);
    if(!inputs.dfu_images.empty()) cJSON_AddStringToObject(root, "updater_dfu", kPackageDfuName);
    if(!inputs.sil_fw.empty()) cJSON_AddStringToObject(root, "updater_sil_fw", inputs.sil_fw.filename().string().c_str());
    if(!inputs.sil_radio_fw.empty()) {
        cJSON_AddStringToObject(root, "updater_sil_radio_fw", inputs.sil_radio_fw.filename().string().c_str());
    }
    if(!resources_name.empty()) cJSON_AddStringToObject(root, "updater_resources", resources_name.c_str());
    char* printed = cJSON_Print(root);
    // cJSON_Print returns a buffer the caller owns, so the text is copied before the buffer is
    // freed.
    std::string text = std::string(printed) + "\n";
    cJSON_free(printed);
    cJSON_Delete(root);
    return text;
}

// Every file of the package lands in one folder under its own name: two inputs may not collide.
bool check_names(const PackageInputs& inputs, std::string& error) {
    // The builder's own names are reserved even if this build does not produce those files: a
    // stage file named like the DFU file is refused without any --dfu image.
    std::set<std::string> names = {kPackageManifestName, kPackageDfuName, kPackageResourcesName,
                                   kPackageCompressedResourcesName};
    for(const fs::path& file : {inputs.stage, inputs.sil_fw, inputs.sil_radio_fw}) {
        if(file.empty()) continue;
        // insert reports false for a name already present, so "a/fw.bin" and "b/fw.bin" collide.
        // The --dfu images are not compared, as they are not copied under their own names.
        if(!names.insert(file.filename().string()).second) {
            error = "two package files would be named " + file.filename().string();
            return false;
        }
    }
    return true;
}

}  // namespace

bool package_build(const PackageInputs& inputs, std::string& error, std::vector<fs::path>* written_files) {
    if(inputs.stage.empty()) {
        error = "a stage file is required";
        return false;
    }
    // Done before the folder is created or cleared, so a name collision leaves an earlier package
    // untouched.
    if(!check_names(inputs, error)) return false;
    std::vector<fs::path> own_written;
    // Binding to a local list when the caller passes null spares the steps below a test. Some
    // paths are added before their write is attempted, so the list counts as written files only
    // after a true result.
    std::vector<fs::path>& written = written_files ? *written_files : own_written;
    written.clear();
    fs::create_directories(inputs.out_dir);
    // Has to precede the first write, because the names it removes include those this build is
    // about to create.
    if(!clear_previous_package(inputs, error)) return false;

    // The stage is held in memory, so the checksum and the written copy come from the same bytes,
    // and a stage file that already lies in the package folder can be rewritten in place.
    std::vector<uint8_t> stage;
    if(!read_file(inputs.stage, stage, error)) return false;
    uint32_t stage_crc = crc32_calc_buffer(0, stage.data(), stage.size());
    written.push_back(inputs.out_dir / inputs.stage.filename());
    if(!write_file(inputs.out_dir / inputs.stage.filename(), stage.data(), stage.size(), error)) return false;

    if(!inputs.dfu_images.empty() && !build_dfu(inputs, written, error)) return false;
    for(const fs::path& image : {inputs.sil_fw, inputs.sil_radio_fw}) {
        if(image.empty()) continue;
        std::error_code code;
        fs::copy_file(image, inputs.out_dir / image.filename(), fs::copy_options::overwrite_existing, code);
        if(code) {
            error = "cannot copy " + image.string() + ": " + code.message();
            return false;
        }
        written.push_back(inputs.out_dir / image.filename());
    }

    // Stays empty without a resource folder, which tells manifest_text to leave out the key.
    std::string resources_name;
    if(!inputs.resources.empty()) {
        resources_name = inputs.compress_resources ? kPackageCompressedResourcesName : kPackageResourcesName;
        if(!build_resources(inputs, inputs.out_dir / resources_name, error)) return false;
        written.push_back(inputs.out_dir / resources_name);
    }

    std::string manifest = manifest_text(inputs, stage_crc, resources_name);
    written.push_back(inputs.out_dir / kPackageManifestName);
    return write_file(inputs.out_dir / kPackageManifestName, manifest.data(), manifest.size(), error);
}

bool package_write_pointer(const fs::path& pointer_file, const std::string& manifest_card_path, std::string& error) {
    // The limit counts bytes, not characters, so a path with multi-byte characters reaches it
    // sooner.
    if(manifest_card_path.empty() || manifest_card_path.size() > 255) {
        error = "the manifest path must be 1 to 255 bytes";
        return false;
    }
    return write_file(pointer_file, manifest_card_path.data(), manifest_card_path.size(), error);
}
