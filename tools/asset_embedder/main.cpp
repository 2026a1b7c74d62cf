// Build-time tool: compresses every file of the built page with brotli and writes them as a
// C++ source holding one sorted table of {path, compressed bytes, size}, which the program
// looks paths up in (platform/assets.hpp).
//
//   zentrova_asset_embedder --source DIR --fallback DIR --output FILE.cpp --stamp FILE
//
// DIR is used when it holds an index.html; otherwise the fallback folder (a placeholder page)
// is embedded, so the back end builds before the page has ever been built.
//
// The build runs this tool every time, because the page's file names change with each of its
// builds and no list of inputs can be known in advance. To keep that cheap the tool first
// writes a manifest of what it would embed (paths, sizes, modification times); when the
// manifest equals the stamp of the last run and the output exists, it stops without touching
// anything. The output is also only replaced when its text changes, so an unchanged page
// never recompiles the table.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bump when the output format changes, so existing stamps stop matching.
constexpr std::string_view kFormatVersion = "zentrova-assets-1";

struct Options {
    fs::path source;
    fs::path fallback;
    fs::path output;
    fs::path stamp;
    int quality = BROTLI_MAX_QUALITY;
};

struct InputFile {
    std::string key;  // "/index.html", "/assets/index-abc.js"
    fs::path path;
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;
};

[[noreturn]] void usage(std::string_view problem) {
    std::cerr << "zentrova_asset_embedder: " << problem << "\n"
              << "usage: zentrova_asset_embedder --source DIR --fallback DIR --output FILE --stamp FILE"
                 " [--quality 0-11]\n";
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc) usage(std::string("missing value after ") + std::string(arg));
        std::string value = argv[++i];
        if (arg == "--source") options.source = value;
        else if (arg == "--fallback") options.fallback = value;
        else if (arg == "--output") options.output = value;
        else if (arg == "--stamp") options.stamp = value;
        else if (arg == "--quality") options.quality = std::stoi(value);
        else usage(std::string("unknown argument ") + std::string(arg));
    }
    if (options.source.empty() || options.fallback.empty() || options.output.empty() || options.stamp.empty())
        usage("--source, --fallback, --output and --stamp are required");
    if (options.quality < BROTLI_MIN_QUALITY || options.quality > BROTLI_MAX_QUALITY) usage("--quality is 0 to 11");
    return options;
}

fs::path choose_root(const Options& options) {
    std::error_code error;
    if (fs::is_regular_file(options.source / "index.html", error)) return options.source;
    return options.fallback;
}

std::vector<InputFile> list_files(const fs::path& root) {
    std::vector<InputFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink)) {
        if (!entry.is_regular_file()) continue;
        InputFile file;
        file.key = "/" + fs::relative(entry.path(), root).generic_string();
        file.path = entry.path();
        file.size = entry.file_size();
        file.mtime = entry.last_write_time().time_since_epoch().count();
        files.push_back(std::move(file));
    }
    // The program binary-searches the table, comparing paths byte by byte.
    std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.key < b.key; });
    return files;
}

std::string manifest_of(const fs::path& root, const std::vector<InputFile>& files, int quality) {
    std::ostringstream text;
    text << kFormatVersion << "\nquality " << quality << "\nroot " << root.string() << "\n";
    for (const auto& file : files) text << file.key << '\t' << file.size << '\t' << file.mtime << '\n';
    return text.str();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool file_equals(const fs::path& path, std::string_view text) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    return read_file(path) == text;
}

void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, path);
}

BrotliEncoderMode mode_for(std::string_view key) {
    auto ends_with = [&](std::string_view suffix) {
        return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
    };
    if (ends_with(".ttf") || ends_with(".woff") || ends_with(".woff2")) return BROTLI_MODE_FONT;
    if (ends_with(".html") || ends_with(".js") || ends_with(".mjs") || ends_with(".css") || ends_with(".svg") ||
        ends_with(".json") || ends_with(".txt"))
        return BROTLI_MODE_TEXT;
    return BROTLI_MODE_GENERIC;
}

std::string compress(std::string_view bytes, int quality, BrotliEncoderMode mode) {
    std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
    if (capacity == 0) capacity = bytes.size() + 1024;  // only for enormous inputs
    std::string out(capacity, '\0');
    std::size_t written = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, mode, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &written,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(written);
    return out;
}

// A string literal body for arbitrary bytes. Printable ASCII goes as itself; everything else,
// and the characters that would end or change the literal, as three-digit octal escapes (an
// octal escape never swallows a following digit once it has three). '?' is escaped so no
// trigraph can form whatever the compiler's mode.
void append_literal(std::string& out, std::string_view bytes) {
    constexpr std::size_t kLineBytes = 96;
    static constexpr char kOctal[] = "01234567";
    out += "    \"";
    std::size_t on_line = 0;
    for (unsigned char byte : std::string_view(bytes)) {
        if (on_line == kLineBytes) {
            out += "\"\n    \"";
            on_line = 0;
        }
        bool plain = byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?';
        if (plain) {
            out += static_cast<char>(byte);
        } else {
            out += '\\';
            out += kOctal[(byte >> 6) & 7];
            out += kOctal[(byte >> 3) & 7];
            out += kOctal[byte & 7];
        }
        ++on_line;
    }
    out += "\"";
}

std::string escape_key(std::string_view key) {
    std::string out;
    append_literal(out, key);
    // append_literal indents for a block; a key sits inline.
    return out.substr(4);
}

std::string generate(const fs::path& root, const std::vector<InputFile>& files, int quality) {
    std::string out;
    out += "// Generated at build time by zentrova_asset_embedder from ";
    out += root.generic_string();
    out += ".\n// Do not edit: every build regenerates it from the built page.\n";
    out += "#include \"platform/assets.hpp\"\n\n";
    out += "namespace zentrova::platform {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string bytes = read_file(files[i].path);
        std::string packed = compress(bytes, quality, mode_for(files[i].key));
        out += "// " + files[i].key + ": " + std::to_string(bytes.size()) + " bytes, " +
               std::to_string(packed.size()) + " compressed\n";
        out += "constexpr char kAsset" + std::to_string(i) + "[] =\n";
        append_literal(out, packed);
        out += ";\n\n";
    }
    out += "constexpr EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string name = "kAsset" + std::to_string(i);
        out += "    {" + escape_key(files[i].key) + ", {" + name + ", sizeof(" + name + ") - 1}, " +
               std::to_string(files[i].size) + "},\n";
    }
    out += "};\n\n}  // namespace\n\n";
    out += "AssetTable embedded_assets() { return AssetTable(kAssets); }\n\n";
    out += "}  // namespace zentrova::platform\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options options = parse_options(argc, argv);
        fs::path root = choose_root(options);
        std::vector<InputFile> files = list_files(root);
        if (files.empty()) throw std::runtime_error("no file to embed under " + root.string());
        std::string manifest = manifest_of(root, files, options.quality);
        std::error_code error;
        if (fs::exists(options.output, error) && file_equals(options.stamp, manifest)) return 0;

        std::string source = generate(root, files, options.quality);
        if (!file_equals(options.output, source)) write_file(options.output, source);
        write_file(options.stamp, manifest);
        std::cout << "Embedded " << files.size() << " files from " << root.string() << "\n";
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "zentrova_asset_embedder: " << failure.what() << "\n";
        return 1;
    }
}
