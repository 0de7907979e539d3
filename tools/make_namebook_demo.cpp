// SPDX-License-Identifier: GPL-3.0-or-later
// Makes a small ready-made fildb1.mdb for namebook: the table "ファイル名" with its index "ＩＤ名"
// and a few records. Refuses to touch an existing file.
//   make_namebook_demo PATH

#include <sqlite3.h>

#include <cstdio>
#include <sys/stat.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    struct stat st {};
    if (stat(path, &st) == 0) {
        std::fprintf(stderr, "%s: exists already; nothing written\n", path);
        return 1;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", path, db ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        return 1;
    }
    // Mixed letter case, a Japanese name and an empty 変更名: the debugging listing shows the
    // index's order without regard to case.
    const char* sql = R"(
BEGIN;
CREATE TABLE "ファイル名"("ＩＤ名" TEXT(50), "変更名" TEXT(50));
CREATE INDEX "ＩＤ名" ON "ファイル名"("ＩＤ名" COLLATE NOCASE);
INSERT INTO "ファイル名" VALUES
  ('AA_00003', '見積書_2024_03.TIF'),
  ('AA_00000', '請求書_2024_01.TIF'),
  ('aa_00002', '納品書_2024_02.TIF'),
  ('AA_00001', '請求書_2024_02.TIF'),
  ('AB_00000', '契約書_A社.TIF'),
  ('ab_00001', NULL),
  ('BA_00000', '議事録_0415.TIF'),
  ('Ba_00001', '議事録_0422.TIF'),
  ('報告書', '月次報告_4月.TIF'),
  ('ZZ_99999', '');
COMMIT;
)";
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", path, err ? err : "failed");
        sqlite3_free(err);
        sqlite3_close(db);
        std::remove(path); // half made: nobody should take it for a demo
        return 1;
    }
    sqlite3_close(db);
    return 0;
}
