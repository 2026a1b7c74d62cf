// Real SQLite files for the driver tests: a temporary directory per test, files built from a
// script with the C library directly (so the driver under test never creates them), and the
// shop fixture of tests/fixtures/catalog.
#pragma once

#include "infrastructure/database/sqlite_handle.hpp"
#include "infrastructure/database/sqlite_repository.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace zentrova::tests {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentrova-sqlite-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline std::string fixture_text(std::string_view relative) {
    return read_text_file(std::filesystem::path(ZENTROVA_SOURCE_DIR) / "tests" / "fixtures" / relative);
}

// Creates `path` and runs `script` on it.
inline void build_sqlite_file(const std::filesystem::path& path, std::string_view script) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    infrastructure::database::SqliteDatabaseHandle db(raw);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot create " + path.string());
    // Building the fixture needs no durability; without it every statement waits on the disk.
    infrastructure::database::execute_script(db.get(), "PRAGMA synchronous = OFF");
    infrastructure::database::execute_script(db.get(), script);
}

// Row `index` of a result as the page receives it: an object keyed by column name.
inline domain::entities::Json row_json(const domain::entities::QueryResult& result, std::size_t index = 0) {
    return domain::entities::RowKeys(result.columns).row_json(result.rows.at(index));
}

inline std::string sqlite_url(const std::filesystem::path& path) { return "sqlite://" + path.string(); }

// A driver on a fresh file holding `script`.
struct SqliteFile {
    TempDir dir;
    std::filesystem::path path;
    std::shared_ptr<infrastructure::database::SqliteRepository> repo;

    explicit SqliteFile(std::string_view script, std::string_view name = "test.db") : path(dir.file(name)) {
        build_sqlite_file(path, script);
        repo = infrastructure::database::SqliteRepository::create(sqlite_url(path));
    }
};

// A driver on a fresh copy of the shop fixture.
inline SqliteFile shop_file() { return SqliteFile(fixture_text("catalog/sqlite_shop.sql"), "shop.db"); }

}  // namespace zentrova::tests
