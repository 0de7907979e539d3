// SPDX-License-Identifier: GPL-3.0-or-later
// Makes a demo folder for tifnamer: a few small real TIFF images (greyscale, uncompressed), one
// file of another kind, and a Shift JIS title list "title.idx" naming the images.
//   make_demo_folder FOLDER [COUNT]

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <iostream>
#include <string>
#include <vector>

namespace {

void put16(std::string& b, std::uint16_t v) {
    b.append({char(v & 0xFF), char(v >> 8)});
}
void put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(char((v >> (8 * i)) & 0xFF));
}

// A page of w x h grey pixels with a few "text lines" and the page number as bars.
std::string tiff(int w, int h, int page) {
    std::vector<std::uint8_t> px(static_cast<size_t>(w * h), 255);
    for (int y = 8; y < h - 8; y += 6)
        for (int x = 6; x < w - 6 - (y * 7 + page * 13) % 20; ++x)
            px[static_cast<size_t>(y * w + x)] = 40;
    for (int i = 0; i < page && i < 10; ++i)
        for (int y = 2; y < 6; ++y)
            px[static_cast<size_t>(y * w + w - 4 - i * 3)] = 0;

    std::string b = "II";
    put16(b, 42);
    const std::uint32_t pixels = 8, ifd = pixels + static_cast<std::uint32_t>(px.size());
    put32(b, ifd);
    b.append(reinterpret_cast<const char*>(px.data()), px.size());
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const std::uint32_t res = ifd + 2 + 12 * 11 + 4;
    const Entry entries[] = {{256, 3, 1, std::uint32_t(w)},
                             {257, 3, 1, std::uint32_t(h)},
                             {258, 3, 1, 8},
                             {259, 3, 1, 1},
                             {262, 3, 1, 1},
                             {273, 4, 1, pixels},
                             {277, 3, 1, 1},
                             {278, 3, 1, std::uint32_t(h)},
                             {279, 4, 1, std::uint32_t(px.size())},
                             {282, 5, 1, res},
                             {283, 5, 1, res}};
    put16(b, 11);
    for (const Entry& e : entries) {
        put16(b, e.tag);
        put16(b, e.type);
        put32(b, e.count);
        put32(b, e.value);
    }
    put32(b, 0);
    put32(b, 72); // 72/1 dots per inch (unit: inch, the default)
    put32(b, 1);
    return b;
}

std::string toCp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* o = out.data();
    if (cd == reinterpret_cast<iconv_t>(-1) || iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
        std::cerr << "CP932 conversion failed: " << std::strerror(errno) << "\n";
        std::exit(1);
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: make_demo_folder FOLDER [COUNT]\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 8;
    std::filesystem::create_directories(dir);
    static const char* titles[] = {"見積書", "請求書", "納品書", "契約書", "議事録", "報告書", "図面", "仕様書"};
    std::string idx;
    for (int i = 1; i <= count; ++i) {
        char name[16];
        // One name in small letters: names are kept as listed, and keys match without regard to case.
        std::snprintf(name, sizeof name, i == 3 ? "scan%04d.tif" : "SCAN%04d.TIF", i);
        std::ofstream(dir / name, std::ios::binary) << tiff(64, 48, i);
        idx += "=\"" + std::string(name) + "\",=\"" + titles[(i - 1) % 8] + " 第" + std::to_string(i) + "号\"," +
               std::to_string(10 + i) + "\r\n";
    }
    std::ofstream(dir / "title.idx", std::ios::binary) << toCp932(idx);
    std::ofstream(dir / "メモ.txt", std::ios::binary) << "demo folder\n";
    std::cout << dir.string() << ": " << count << " TIFF files and title.idx\n";
    return 0;
}
