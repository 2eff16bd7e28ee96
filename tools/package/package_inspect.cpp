/*
 * Judges an update package by reading its manifest and then the files the manifest names, and
 * writes a line for what it finds at each step. package_inspect parses the JSON into a Manifest,
 * checks version, target and stage, then the presence of the payloads, and at last the contents of
 * the DfuSe image and the resource archive. One Report passes through all of these steps and keeps
 * the first refusal as the verdict, so the order of the checks decides which reason is given.
 * Files are read whole into memory, and the package itself is not changed.
 */
#include "tools/package/package_inspect.h"

#include <algorithm>
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/tar/tar_survey.h"
#include "lib/toolbox/update_lib/update_config.h"
#include "platform/tar/tar.h"
#include "tools/package/dfuse_file.h"

namespace fs = std::filesystem;

namespace {

// The manifest's keys after conversion. A key that is absent or of the wrong type leaves 0 or an
// empty string here, and an empty payload path means the package has no such payload.
struct Manifest {
    uint32_t version = 0;
    uint8_t target = 0;
    uint32_t stage_crc = 0;
    std::string stage, resources, sil_fw, sil_radio_fw, dfu, name;
};

// The width is a minimum count of digits: 0x11A with width 4 prints as 0x011A. Eight digits, the
// prefix and the terminator take 11 of the 16 bytes.
std::string hex(uint32_t value, int width = 8) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*X", width, value);
    return text;
}

// False means the file could not be opened. An empty file gives true and no data, so callers that
// care test the size themselves.
bool read_file(const fs::path& path, std::vector<uint8_t>& data) {
    std::ifstream in(path, std::ios::binary);
    if(!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The installer's conversions: fractions dropped, negatives 0, the target's low 8 bits, and a
// key of another type counts as absent.
uint32_t number_u32(const cJSON* item) {
    // The negated comparison also sends a NaN to 0, which a plain test for <= 0 would let through
    // to the cast.
    if(!cJSON_IsNumber(item) || !(item->valuedouble > 0)) return 0;
    // Converting a double beyond the range of uint32_t is undefined, so large values are clamped:
    // 5000000000 becomes 4294967295.
    return item->valuedouble >= 4294967295.0 ? UINT32_MAX : (uint32_t)item->valuedouble;
}

// cJSON hands back a null item for a missing key, and cJSON_IsString answers false for null, so
// absent keys need no test of their own.
std::string text(const cJSON* item) {
    return cJSON_IsString(item) ? item->valuestring : "";
}

// False means the data is not JSON. JSON that is not an object still parses, with its keys all
// read as absent, and is left for check_manifest to judge by the defaults.
bool parse_manifest(const std::vector<uint8_t>& data, Manifest& manifest) {
    cJSON* root = cJSON_ParseWithLength((const char*)data.data(), data.size());
    if(!root) return false;
    manifest.version = number_u32(cJSON_GetObjectItem(root, "version"));
    const cJSON* target = cJSON_GetObjectItem(root, "target");
    // Going through int64_t keeps the low 8 bits defined for values a uint8_t cannot hold: 276
    // gives 20, and -1 gives 255. number_u32 would turn -1 into 0 instead.
    manifest.target = cJSON_IsNumber(target) ? (uint8_t)((int64_t)target->valuedouble & 0xFF) : 0;
    manifest.stage_crc = number_u32(cJSON_GetObjectItem(root, "updater_stage_crc32"));
    manifest.stage = text(cJSON_GetObjectItem(root, "updater_stage"));
    manifest.resources = text(cJSON_GetObjectItem(root, "updater_resources"));
    manifest.sil_fw = text(cJSON_GetObjectItem(root, "updater_sil_fw"));
    manifest.sil_radio_fw = text(cJSON_GetObjectItem(root, "updater_sil_radio_fw"));
    manifest.dfu = text(cJSON_GetObjectItem(root, "updater_dfu"));
    manifest.name = text(cJSON_GetObjectItem(root, "update_name"));
    // The strings were copied into the manifest above, so nothing there points into the tree freed
    // here.
    cJSON_Delete(root);
    return true;
}

// Paths in a manifest are relative to its folder, whatever slashes or spaces surround them.
fs::path resolve(const fs::path& folder, std::string relative) {
    // Cuts the given characters from both ends and leaves those inside alone. A string made of
    // nothing else becomes empty.
    auto strip = [&](const char* chars) {
        size_t begin = relative.find_first_not_of(chars);
        size_t end = relative.find_last_not_of(chars);
        relative = begin == std::string::npos ? "" : relative.substr(begin, end - begin + 1);
    };
    // Spaces go first, since they may hide a slash: " /a/b/ " becomes "/a/b/" and then "a/b". A
    // leading slash has to go because joining an absolute path with operator/ would discard the
    // folder.
    strip(" \t\r\n");
    strip("/");
    return folder / relative;
}

// Collects the output and the verdict. An empty verdict stands for accepted, so a reason passed to
// refuse must not be empty.
class Report {
public:
    explicit Report(std::ostream& out) : out_(out) {}
    void line(const std::string& text) { out_ << "  " << text << "\n"; }
    // The first refusal decides the verdict, as on the device.
    bool refuse(const std::string& reason) {
        // Later refusals are still printed but do not replace the first. The result is false in
        // each case, so a check can refuse and return in one statement.
        if(verdict_.empty()) verdict_ = reason;
        line("REFUSED: " + reason);
        return false;
    }
    bool accepted() const { return verdict_.empty(); }
    const std::string& verdict() const { return verdict_; }

private:
    std::ostream& out_;
    std::string verdict_;
};

// Gives the device's numeric code beside its name. The caller passes the name as text, so the two
// must be kept matching by hand.
std::string config_code(UpdateConfigValidation code, const char* name) {
    return std::string(name) + " (" + std::to_string((int)code) + ")";
}

// Stops at the first failure, so a package with both a wrong target and a damaged stage is refused
// for the target.
bool check_manifest(const Manifest& manifest, const fs::path& folder, const InspectOptions& options, Report& report) {
    report.line("version " + std::to_string(manifest.version) + ", supported " +
                std::to_string(UPDATE_MANIFEST_SUPPORTED_VERSION));
    if(manifest.version != UPDATE_MANIFEST_SUPPORTED_VERSION) {
        return report.refuse(config_code(UpdateConfigValidationOutdatedManifestVersion, "OutdatedManifestVersion"));
    }
    report.line("target " + std::to_string(manifest.target) + ", device " + std::to_string(options.device_target));
    if(manifest.target != options.device_target) {
        return report.refuse(config_code(UpdateConfigValidationTargetMismatch, "TargetMismatch"));
    }
    std::vector<uint8_t> stage;
    // An empty name would resolve to the folder itself, so it is caught before any read and
    // reported as a missing stage.
    if(manifest.stage.empty() || !read_file(resolve(folder, manifest.stage), stage)) {
        report.line("stage '" + manifest.stage + "' missing");
        return report.refuse(config_code(UpdateConfigValidationStageMissing, "StageMissing"));
    }
    uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
    report.line("stage " + manifest.stage + ": " + std::to_string(stage.size()) + " bytes, CRC-32 " + hex(crc) +
                ", manifest " + hex(manifest.stage_crc));
    if(crc != manifest.stage_crc) {
        return report.refuse(config_code(UpdateConfigValidationStageIntegrityError, "StageIntegrityError"));
    }
    return true;
}

// Checks the file from the outside in: its CRC, then prefix and suffix, then the elements. Each
// level relies on the one before, as element addresses mean nothing in a file whose CRC or headers
// are wrong.
bool check_dfu(const fs::path& file, const InspectOptions& options, Report& report) {
    std::vector<uint8_t> data;
    if(!read_file(file, data)) return report.refuse("No DFU file");
    auto layout = dfuse_read_layout(data);
    if(!layout) return report.refuse("DFU file CRC mismatch: shorter than a prefix and a suffix");
    report.line("DfuSe " + file.filename().string() + ": " + std::to_string(data.size()) + " bytes, CRC " +
                (layout->crc_ok ? "ok" : "wrong"));
    if(!layout->crc_ok) return report.refuse("DFU file CRC mismatch");
    // A default DfuseIds holds the ids that the suffix is compared with.
    const DfuseIds reference;
    const auto& suffix = layout->suffix;
    report.line("prefix: signature " + std::string(layout->signature_ok ? "ok" : "wrong") + ", version " +
                std::to_string(layout->version) + ", image size " + std::to_string(layout->image_size) + " (expected " +
                std::to_string(data.size() - 16) + "), targets " + std::to_string(layout->targets));
    report.line("suffix: vendor " + hex(suffix.ids.vendor, 4) + ", product " + hex(suffix.ids.product, 4) +
                ", device " + hex(suffix.ids.device, 4) + ", bcdDFU " + hex(suffix.bcd_dfu, 4) + ", length " +
                std::to_string(suffix.length));
    // The prefix's image size leaves out the 16-byte suffix, hence the subtraction. A file too
    // short to hold both was already refused when no layout came back, so it cannot wrap.
    bool headers_ok = layout->signature_ok && layout->version == 1 && layout->image_size == data.size() - 16 &&
                      suffix.length == 16 && suffix.bcd_dfu == 0x011A && suffix.ids.vendor == reference.vendor &&
                      suffix.ids.product == reference.product && suffix.ids.device == reference.device &&
                      layout->targets > 0;
    if(!headers_ok) return report.refuse("DFU file CRC mismatch: prefix or suffix does not match the device");
    if(layout->truncated) report.line("the file declares more targets or elements than it holds");

    // Every element is judged before anything is written, and one that cannot be written refuses
    // the image, as the installer does.
    uint64_t pages = 0;
    for(const auto& element : layout->elements) {
        // Summed in 64 bits, because an address near the top of the 32-bit range plus the size
        // would wrap to a small number and pass the range test.
        uint64_t end = (uint64_t)element.address + element.size;
        std::string where = "element " + hex(element.address) + " size " + std::to_string(element.size);
        if(element.address % kPackageFlashPageSize != 0) return report.refuse("Flash write error: " + where + " not page aligned");
        if(element.offset + element.size > data.size() - 16) {
            return report.refuse("Flash write error: " + where + " runs past the image data");
        }
        // flash_end is the first address after the flash, yet an element ending exactly there is
        // refused too, since end is tested with >=.
        if(element.address < options.flash_base || element.address >= options.flash_end || end >= options.flash_end) {
            return report.refuse("Flash write error: " + where + " outside the flash");
        }
        // The page of the last byte, not of the end: 8192 bytes from the flash base end on page 0,
        // and 8193 bytes on page 1. An empty element has no last byte, and end - 1 could fall
        // below the base, so it gets 0.
        uint64_t last_page = element.size ? (end - 1 - options.flash_base) / kPackageFlashPageSize : 0;
        report.line(where + ": pages " + std::to_string((element.address - options.flash_base) / kPackageFlashPageSize) +
                    " to " + std::to_string(last_page));
        // With 8192-byte pages counted from the base, page 255 ends 2 MiB in, so this limit is
        // tighter than the default flash end, which lies 4 MiB in.
        if(last_page > kPackageLastWalkPage) return report.refuse("Flash write error: " + where + " beyond flash page 255");
        // Rounds up, so 8193 bytes count as two pages and an empty element as none. An image with
        // no elements, or just empty ones, is therefore refused after the loop.
        pages += (element.size + kPackageFlashPageSize - 1) / kPackageFlashPageSize;
    }
    if(pages == 0) return report.refuse("Flash write error: the image writes no flash page");
    return true;
}

// The installer walks the archive's headers as plain tar, with its own rules for names, before
// it removes anything.
bool check_resources(const fs::path& file, Report& report) {
    std::vector<uint8_t> data;
    if(!read_file(file, data)) return report.refuse("resource archive missing");
    // The size test keeps memcmp inside a file shorter than the four bytes compared.
    if(data.size() >= 4 && memcmp(data.data(), "HSDS", 4) == 0) {
        report.line("resources " + file.filename().string() + ": compressed stream");
        return report.refuse("SD I/O error: the installer reads plain tar, not a compressed stream");
    }
    // The archive is walked in memory. The Tar reaches both the data and this position through
    // pointers, so they have to outlive it.
    struct Cursor {
        const std::vector<uint8_t>* data;
        uint64_t position;
    } cursor{&data, 0};
    TarIo io = {
        [](void* context, void* out, size_t size) {
            auto* c = static_cast<Cursor*>(context);
            // A read gives all the bytes asked for or fails without moving. The seek below keeps
            // the position within the data, so the copy cannot start past its end.
            if(c->position + size > c->data->size()) return false;
            memcpy(out, c->data->data() + c->position, size);
            c->position += size;
            return true;
        },
        nullptr,
        // As on the card: a seek past the end stops at the end.
        [](void* context, uint64_t position) {
            auto* c = static_cast<Cursor*>(context);
            c->position = std::min<uint64_t>(position, c->data->size());
            return true;
        },
        nullptr,
    };
    Tar* tar = tar_alloc(&io, &cursor);
    TarSurvey survey;
    bool complete = tar_survey_walk(tar, kPackageClusterSize, &survey);
    tar_free(tar);
    report.line("resources " + file.filename().string() + ": " + std::to_string(survey.folders) + " folders, " +
                std::to_string(survey.files) + " files (" + std::to_string(survey.file_bytes) + " bytes, " +
                std::to_string(survey.space_needed) + " in 4 KiB clusters), " + std::to_string(survey.skipped) +
                " entries skipped (other types, unsafe or too long names)");
    // The counts are printed before this test, so a damaged archive still shows how far the walk
    // came. Skipped entries alone do not refuse the package.
    if(!complete) return report.refuse("SD I/O error: the archive is damaged or has no end record");
    return true;
}

}  // namespace

bool package_inspect(const fs::path& manifest_file, const InspectOptions& options, std::ostream& out) {
    Report report(out);
    out << "manifest " << manifest_file.string() << "\n";
    std::vector<uint8_t> data;
    Manifest manifest;
    if(!read_file(manifest_file, data)) {
        report.refuse(config_code(UpdateConfigValidationManifestPathInvalid, "ManifestPathInvalid"));
    } else if(data.empty() || !parse_manifest(data, manifest)) {
        report.refuse(config_code(UpdateConfigValidationManifestInvalid, "ManifestInvalid"));
    } else {
        report.line("name '" + manifest.name + "'");
        fs::path folder = manifest_file.parent_path();
        if(check_manifest(manifest, folder, options, report)) {
            // The order here decides which missing payload becomes the verdict. The paths are
            // references into the manifest, which outlives the array.
            struct {
                const std::string& path;
                const char* what;
            } payloads[] = {{manifest.dfu, "DfuSe image"},
                            {manifest.sil_radio_fw, "917 NWP image"},
                            {manifest.sil_fw, "917 FW image"},
                            {manifest.resources, "resource archive"}};
            // Goes on after a missing payload, so that one run lists all of them.
            for(const auto& payload : payloads) {
                if(payload.path.empty()) {
                    report.line(std::string(payload.what) + ": not in the package");
                } else if(!fs::is_regular_file(resolve(folder, payload.path))) {
                    report.refuse(std::string(payload.what) + " " + payload.path + " missing");
                } else {
                    report.line(std::string(payload.what) + ": " + payload.path);
                }
            }
            // Contents are examined once all named payloads are known to exist, and the archive
            // once the DfuSe image has passed. The results can be dropped because a refusal is
            // already kept in the report.
            if(report.accepted() && !manifest.dfu.empty()) check_dfu(resolve(folder, manifest.dfu), options, report);
            if(report.accepted() && !manifest.resources.empty()) check_resources(resolve(folder, manifest.resources), report);
        }
    }
    out << "verdict: " << (report.accepted() ? "accepted" : "refused: " + report.verdict()) << "\n";
    return report.accepted();
}
