/*
 * Builds the text manifest of a resource folder by walking it depth first. resource_listing_build
 * writes the version and time lines, then list_folder appends a line for each entry and calls
 * itself for subfolders, with md5_hex supplying the file hashes. The first entry that cannot be
 * listed ends the whole walk.
 */
#include "tools/package/resource_listing.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool md5_hex(const fs::path& file, std::string& hex) {
    std::ifstream in(file, std::ios::binary);
    if(!in) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    std::vector<char> buffer(1 << 16);
    while(in) {
        // The last read comes up short and ends the loop, but gcount still gives the bytes it got,
        // so the tail of the file is hashed too.
        in.read(buffer.data(), (std::streamsize)buffer.size());
        EVP_DigestUpdate(context, buffer.data(), (size_t)in.gcount());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    hex.clear();
    char pair[3];
    for(unsigned i = 0; i < length; i++) {
        snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return true;
}

bool list_folder(const fs::path& root, const fs::path& folder, std::string& out, std::string& error) {
    std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
    // A directory iterator gives entries in no set order. Sorting makes the same folder yield the
    // same text on any host.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for(const auto& entry : entries) {
        std::string relative = fs::relative(entry.path(), root).generic_string();
        // Tested first because is_directory and is_regular_file follow links and would take a link
        // for its target.
        if(entry.is_symlink()) {
            error = "not a file or folder: " + relative;
            return false;
        }
        if(entry.is_directory()) {
            out += "D:" + relative + "\n";
            if(!list_folder(root, entry.path(), out, error)) return false;
        } else if(entry.is_regular_file()) {
            std::string hash;
            if(!md5_hex(entry.path(), hash)) {
                error = "cannot read " + relative;
                return false;
            }
            out += "F:" + hash + ":" + std::to_string(entry.file_size()) + ":" + relative + "\n";
        } else {
            error = "not a file or folder: " + relative;
            return false;
        }
    }
    return true;
}

}  // namespace

std::string resource_listing_build(const fs::path& folder, uint64_t timestamp, std::string& error) {
    error.clear();
    std::string out = "V:0\nT:" + std::to_string(timestamp) + "\n";
    // Text gathered before a failure is dropped, so a caller cannot mistake it for a full listing.
    if(!list_folder(folder, folder, out, error)) return {};
    return out;
}
