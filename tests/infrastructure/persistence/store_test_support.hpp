// Helpers shared by the store's tests: scratch directories, captured log lines, direct SQL
// on a store file (to lay down fixtures and to look at what the store wrote) and sample
// records.
#pragma once

#include "domain/entities/connection.hpp"
#include "base/logging.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova::tests::store {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with its contents.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "zentrova-store-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Every log line (debug included) written while the object lives.
class CapturedLog {
public:
    CapturedLog() {
        base::log::configure("debug", "never");
        ::testing::internal::CaptureStderr();
    }
    ~CapturedLog() {
        if (!taken_) ::testing::internal::GetCapturedStderr();
        base::log::configure("info", "never");
    }
    // Ends the capture and gives the text.
    const std::string& text() {
        if (!taken_) {
            text_ = ::testing::internal::GetCapturedStderr();
            taken_ = true;
        }
        return text_;
    }
    bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }
    // The messages (after "] ") of the lines of `target`, in order.
    std::vector<std::string> messages(const std::string& target) {
        std::vector<std::string> out;
        std::istringstream in(text());
        std::string line;
        const std::string marker = " " + target + "] ";
        while (std::getline(in, line)) {
            auto at = line.find(marker);
            if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
        }
        return out;
    }

private:
    bool taken_ = false;
    std::string text_;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string fixture(const std::string& name) {
    return read_file(fs::path(ZENTROVA_SOURCE_DIR) / "tests" / "fixtures" / "store" / name);
}

// Direct access to a store file, beside the store's own connection.
class RawDb {
public:
    explicit RawDb(const fs::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string reason = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(reason);
        }
    }
    // Each row's columns as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return out;
    }
    std::string scalar(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() || r[0].empty() ? "" : r[0][0];
    }

private:
    sqlite3* db_ = nullptr;
};

// A saved connection as Connection::new would make it, with a fixed id.
inline domain::entities::Connection sample_connection(const std::string& id, const std::string& name,
                                                      std::optional<std::string> password = std::nullopt) {
    domain::entities::ConnectionConfig config;
    config.name = name;
    config.host = "db.example";
    config.port = 5433;
    config.username = "alice";
    config.password = std::move(password);
    config.database = "app";
    config.ssl_mode = domain::entities::SslMode::Require;
    return domain::entities::Connection::create(std::move(config), id, base::utc_now());
}

}  // namespace zentrova::tests::store
