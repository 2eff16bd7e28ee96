// fontgen: turns X11 bitmap fonts (PCF, as Debian's xfonts packages ship them, read through
// pcf2bdf; or BDF) into a 1-bit compiled font table for the graphics toolkit.
//
//   fontgen --name NAME --line-height N --base-line N [--kerning] [--fallback FONT]
//           [--blank RANGES] --source FILE:RANGES [--source FILE:RANGES ...] -o OUT.cpp
//
// --blank adds empty glyphs as wide as the space for code points no source draws (a control
// character the font must still answer).
// RANGES is a comma-separated list of code points or FIRST-LAST pairs (hex with 0x, or decimal).
// A code point comes from the first source that lists and has it. --kerning derives a pair
// table that tightens by one pixel the pairs whose facing edges stay at least three pixels
// apart on every row and its neighbours.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Glyph {
    int advance = 0;
    int width = 0, height = 0, x_offset = 0, y_offset = 0;  // box; y_offset: bottom above base line
    std::vector<std::vector<bool>> rows;                   // top row first
};

struct Source {
    std::string path;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

struct Options {
    std::string name, output, fallback;
    int line_height = -1, base_line = -1;
    bool kerning = false;
    std::vector<Source> sources;
    Source blank;
};

[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "fontgen: %s\n", message.c_str());
    exit(1);
}

void usage(FILE* out) {
    fputs("usage: fontgen --name NAME --line-height N --base-line N [--kerning] [--fallback FONT]\n"
          "               [--blank RANGES] --source FILE:RANGES [--source FILE:RANGES ...] -o OUT.cpp\n"
          "FILE is a .pcf.gz, .pcf or .bdf font; RANGES like 0x20-0x7E,0x221E.\n",
          out);
}

uint32_t parse_code(const std::string& text) {
    char* end = nullptr;
    unsigned long value = strtoul(text.c_str(), &end, 0);
    if(text.empty() || *end || value > 0x10FFFF) fail("bad code point '" + text + "'");
    return (uint32_t)value;
}

Source parse_source(const std::string& arg) {
    size_t colon = arg.rfind(':');
    if(colon == std::string::npos) fail("--source needs FILE:RANGES, got '" + arg + "'");
    Source source;
    source.path = arg.substr(0, colon);
    std::stringstream list(arg.substr(colon + 1));
    std::string item;
    while(std::getline(list, item, ',')) {
        size_t dash = item.find('-');
        uint32_t first = parse_code(item.substr(0, dash));
        uint32_t last = dash == std::string::npos ? first : parse_code(item.substr(dash + 1));
        if(last < first) fail("range '" + item + "' runs backwards");
        source.ranges.push_back({first, last});
    }
    if(source.ranges.empty()) fail("no ranges in '" + arg + "'");
    return source;
}

std::string read_bdf(const std::string& path) {
    std::string command;
    auto ends_with = [&](const char* suffix) {
        return path.size() >= strlen(suffix) && path.compare(path.size() - strlen(suffix), std::string::npos, suffix) == 0;
    };
    std::ifstream probe(path);
    if(!probe) fail("cannot open font '" + path + "'");
    if(ends_with(".bdf")) {
        std::stringstream text;
        text << probe.rdbuf();
        return text.str();
    }
    std::string quoted = "'" + path + "'";
    command = ends_with(".gz") ? "gzip -dc " + quoted + " | pcf2bdf" : "pcf2bdf " + quoted;
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) fail("cannot run '" + command + "'");
    std::string text;
    char buffer[4096];
    size_t got;
    while((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, got);
    if(pclose(pipe) != 0 || text.find("STARTFONT") == std::string::npos) {
        fail("'" + command + "' gave no BDF font (is pcf2bdf installed?)");
    }
    return text;
}

// Glyphs by code point, trimmed to their ink.
std::map<uint32_t, Glyph> parse_bdf(const std::string& text, const std::string& path) {
    std::map<uint32_t, Glyph> glyphs;
    std::stringstream in(text);
    std::string line;
    long code = -1;
    Glyph glyph;
    int bbx_w = 0, bbx_h = 0, bbx_x = 0, bbx_y = 0;
    bool in_bitmap = false;
    while(std::getline(in, line)) {
        std::stringstream words(line);
        std::string key;
        words >> key;
        if(key == "STARTCHAR") {
            code = -1;
            glyph = Glyph();
        } else if(key == "ENCODING") {
            words >> code;
        } else if(key == "DWIDTH") {
            words >> glyph.advance;
        } else if(key == "BBX") {
            words >> bbx_w >> bbx_h >> bbx_x >> bbx_y;
        } else if(key == "BITMAP") {
            in_bitmap = true;
        } else if(key == "ENDCHAR") {
            in_bitmap = false;
            if(code < 0) continue;
            if((int)glyph.rows.size() != bbx_h) fail(path + ": glyph " + std::to_string(code) + " has a short bitmap");
            // Trim empty rows and columns.
            int top = 0, bottom = bbx_h - 1, left = bbx_w, right = -1;
            auto row_empty = [&](int r) {
                return std::none_of(glyph.rows[r].begin(), glyph.rows[r].end(), [](bool b) { return b; });
            };
            while(top <= bottom && row_empty(top)) top++;
            while(bottom >= top && row_empty(bottom)) bottom--;
            for(int r = top; r <= bottom; r++) {
                for(int c = 0; c < bbx_w; c++) {
                    if(glyph.rows[r][c]) {
                        left = std::min(left, c);
                        right = std::max(right, c);
                    }
                }
            }
            Glyph trimmed;
            trimmed.advance = glyph.advance;
            if(top <= bottom) {
                trimmed.width = right - left + 1;
                trimmed.height = bottom - top + 1;
                trimmed.x_offset = bbx_x + left;
                trimmed.y_offset = bbx_y + (bbx_h - 1 - bottom);
                for(int r = top; r <= bottom; r++) {
                    trimmed.rows.emplace_back(glyph.rows[r].begin() + left, glyph.rows[r].begin() + right + 1);
                }
            }
            glyphs[(uint32_t)code] = trimmed;
        } else if(in_bitmap) {
            std::vector<bool> row(bbx_w);
            for(int c = 0; c < bbx_w; c++) {
                size_t digit = (size_t)c / 4;
                if(digit >= key.size()) fail(path + ": short bitmap row in glyph " + std::to_string(code));
                int nibble = (int)strtol(key.substr(digit, 1).c_str(), nullptr, 16);
                row[c] = (nibble >> (3 - c % 4)) & 1;
            }
            glyph.rows.push_back(row);
        }
    }
    if(glyphs.empty()) fail(path + ": no glyphs");
    return glyphs;
}

Options parse_arguments(int argc, char** argv) {
    Options options;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if(i + 1 >= argc) fail(arg + " needs a value");
            return argv[++i];
        };
        if(arg == "--help" || arg == "-h") {
            usage(stdout);
            exit(0);
        } else if(arg == "--name") options.name = value();
        else if(arg == "--line-height") options.line_height = (int)parse_code(value());
        else if(arg == "--base-line") options.base_line = (int)parse_code(value());
        else if(arg == "--kerning") options.kerning = true;
        else if(arg == "--fallback") options.fallback = value();
        else if(arg == "--source") options.sources.push_back(parse_source(value()));
        else if(arg == "--blank") options.blank = parse_source("blank:" + value());
        else if(arg == "-o") options.output = value();
        else fail("unknown argument '" + arg + "' (see --help)");
    }
    if(options.name.empty()) fail("--name is missing");
    if(options.line_height <= 0) fail("--line-height is missing");
    if(options.base_line < 0) fail("--base-line is missing");
    if(options.sources.empty()) fail("no --source given");
    if(options.output.empty()) fail("-o is missing");
    return options;
}

// Columns of free space at each row's facing edge: on the right of a glyph (within its advance)
// and on the left of the next one; rows from the top of the line.
struct Profile {
    std::vector<int> right_gap, left_gap;
};

Profile profile(const Glyph& g, int line_height, int base_line) {
    const int none = 1000;
    Profile p{std::vector<int>(line_height, none), std::vector<int>(line_height, none)};
    int top = line_height - base_line - g.y_offset - g.height;
    for(int r = 0; r < g.height; r++) {
        int y = top + r;
        if(y < 0 || y >= line_height) continue;
        for(int c = 0; c < g.width; c++) {
            if(!g.rows[r][c]) continue;
            int x = g.x_offset + c;
            p.left_gap[y] = std::min(p.left_gap[y], x);
            p.right_gap[y] = std::min(p.right_gap[y], g.advance - 1 - x);
        }
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_arguments(argc, argv);

    std::map<uint32_t, Glyph> chosen;
    std::vector<std::string> missing;
    for(const Source& source : options.sources) {
        std::map<uint32_t, Glyph> glyphs = parse_bdf(read_bdf(source.path), source.path);
        for(auto [first, last] : source.ranges) {
            for(uint32_t code = first; code <= last; code++) {
                if(chosen.count(code)) continue;
                auto found = glyphs.find(code);
                if(found == glyphs.end()) {
                    missing.push_back(source.path + " lacks U+" + std::to_string(code));
                    continue;
                }
                chosen[code] = found->second;
            }
        }
    }
    for(auto [first, last] : options.blank.ranges) {
        if(!chosen.count(' ')) fail("--blank needs a space glyph for its width");
        for(uint32_t code = first; code <= last; code++) {
            if(chosen.count(code)) continue;
            Glyph empty;
            empty.advance = chosen[' '].advance;
            chosen[code] = empty;
            missing.erase(std::remove_if(missing.begin(), missing.end(),
                                         [&](const std::string& m) { return m.ends_with(" U+" + std::to_string(code)); }),
                          missing.end());
        }
    }
    for(const std::string& m : missing) fprintf(stderr, "fontgen: warning: %s\n", m.c_str());

    // Glyph ids from 1 in code point order; runs of consecutive code points share a range.
    std::vector<uint32_t> codes;
    for(auto& entry : chosen) codes.push_back(entry.first);
    std::vector<uint8_t> bitmap;
    std::vector<uint32_t> bitmap_index;
    for(uint32_t code : codes) {
        const Glyph& g = chosen[code];
        bitmap_index.push_back((uint32_t)bitmap.size());
        uint8_t byte = 0;
        int bits = 0;
        for(int r = 0; r < g.height; r++) {
            for(int c = 0; c < g.width; c++) {
                byte = (uint8_t)((byte << 1) | (g.rows[r][c] ? 1 : 0));
                if(++bits == 8) {
                    bitmap.push_back(byte);
                    byte = 0;
                    bits = 0;
                }
            }
        }
        if(bits) bitmap.push_back((uint8_t)(byte << (8 - bits)));
    }

    std::vector<std::pair<uint32_t, uint32_t>> runs;  // first code, length
    for(uint32_t code : codes) {
        if(!runs.empty() && runs.back().first + runs.back().second == code) runs.back().second++;
        else runs.push_back({code, 1});
    }

    std::vector<std::pair<std::pair<uint16_t, uint16_t>, int>> kerning;
    if(options.kerning) {
        std::vector<Profile> profiles;
        for(uint32_t code : codes) profiles.push_back(profile(chosen[code], options.line_height, options.base_line));
        for(size_t a = 0; a < codes.size(); a++) {
            for(size_t b = 0; b < codes.size(); b++) {
                if(codes[a] > 0x7E || codes[b] > 0x7E || chosen[codes[a]].height == 0 || chosen[codes[b]].height == 0) continue;
                int closest = 1000;
                for(int y = 0; y < options.line_height; y++) {
                    for(int dy = -1; dy <= 1; dy++) {
                        int y2 = y + dy;
                        if(y2 < 0 || y2 >= options.line_height) continue;
                        closest = std::min(closest, profiles[a].right_gap[y] + profiles[b].left_gap[y2]);
                    }
                }
                if(closest >= 3 && closest < 1000) kerning.push_back({{(uint16_t)(a + 1), (uint16_t)(b + 1)}, -1});
            }
        }
    }

    std::string command = "fontgen";
    for(int i = 1; i < argc; i++) command += std::string(" ") + argv[i];

    std::ofstream out(options.output + ".tmp");
    if(!out) fail("cannot write '" + options.output + "'");
    out << "// " << options.name << ": " << codes.size() << " glyphs, 1 bit a pixel, line height "
        << options.line_height << ", base line " << options.base_line << ".\n"
        << "// Generated from X11 misc-fixed bitmap fonts (public domain, Debian package xfonts-base) by\n"
        << "//   " << command << "\n"
        << "// Do not edit; run tools/fontgen/make_fonts.sh instead.\n\n"
        << "#include \"platform/lvgl/lv_font.h\"\n\n"
        << "namespace {\n\n"
        << "const uint8_t glyph_bitmap[] = {";
    for(size_t i = 0; i < bitmap.size(); i++) {
        out << (i % 16 == 0 ? "\n    " : " ");
        char hex[8];
        snprintf(hex, sizeof(hex), "0x%02X,", bitmap[i]);
        out << hex;
    }
    out << "\n};\n\nconst lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {\n    {0, 0, 0, 0, 0, 0},\n";
    for(size_t i = 0; i < codes.size(); i++) {
        const Glyph& g = chosen[codes[i]];
        char text[96];
        snprintf(text, sizeof(text), "    {%u, %d, %d, %d, %d, %d},  // U+%04X\n", bitmap_index[i], g.advance, g.width,
                 g.height, g.x_offset, g.y_offset, codes[i]);
        out << text;
    }
    out << "};\n\nconst lv_font_fmt_txt_cmap_t cmaps[] = {\n";
    uint32_t next_id = 1;
    for(auto [first, length] : runs) {
        char text[96];
        snprintf(text, sizeof(text), "    {0x%04X, %u, %u, nullptr, 0},\n", first, length, next_id);
        out << text;
        next_id += length;
    }
    out << "};\n\n";
    if(!kerning.empty()) {
        out << "const uint16_t kern_glyph_ids[] = {";
        for(size_t i = 0; i < kerning.size(); i++) {
            out << (i % 8 == 0 ? "\n    " : " ") << kerning[i].first.first << ", " << kerning[i].first.second << ",";
        }
        out << "\n};\n\nconst int8_t kern_values[] = {";
        for(size_t i = 0; i < kerning.size(); i++) out << (i % 16 == 0 ? "\n    " : " ") << kerning[i].second << ",";
        out << "\n};\n\nconst lv_font_fmt_txt_kern_pair_t kern_pairs = {kern_glyph_ids, kern_values, " << kerning.size()
            << "};\n\n";
    }
    out << "const lv_font_fmt_txt_dsc_t font_dsc = {glyph_bitmap, glyph_dsc, cmaps, "
        << (kerning.empty() ? "nullptr" : "&kern_pairs") << ", " << runs.size() << ", 1};\n\n"
        << "}  // namespace\n\n";
    if(!options.fallback.empty()) out << "extern \"C\" const lv_font_t " << options.fallback << ";\n";
    out << "extern \"C\" const lv_font_t " << options.name << " = {\n"
        << "    lv_font_get_glyph_dsc_fmt_txt,\n    lv_font_get_bitmap_fmt_txt,\n"
        << "    " << options.line_height << ",\n    " << options.base_line << ",\n    0,\n    -1,\n    1,\n"
        << "    &font_dsc,\n    " << (options.fallback.empty() ? "nullptr" : "&" + options.fallback) << ",\n    nullptr,\n};\n";
    out.close();
    if(!out || rename((options.output + ".tmp").c_str(), options.output.c_str()) != 0) {
        remove((options.output + ".tmp").c_str());
        fail("cannot write '" + options.output + "'");
    }
    return 0;
}
