// Tune file names and the splitting of a tune file's text into lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front/front.h"
#include "tools/fresh_run.h"

// Checks two front-end steps through the globals they work on. apply_default_extension leaves its
// result in tune_path and returns 0, or 1 when the path would be too long. For the line tests,
// split_lines fills tune_text and tune_text_count, then drains read_file_line into one string,
// bracketing each piece and adding a + where it was cut.
TEST(DefaultExtension, AppendsOnlyWhereTheLastComponentHasNone)
{
    struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"song", "song.MUS"},
        {"song.txt", "song.txt"},
        {"song.", "song."},  // a bare '.' is an extension
        {"", ".MUS"},
        {"A:song", "A:song.MUS"},
        {"A:", "A:.MUS"},
        {"tunes.d\\song", "tunes.d\\song.MUS"},
        {"tunes.d/song", "tunes.d/song.MUS"},
        {"../song", "../song.MUS"},
        {"a.b/c.d\\e", "a.b/c.d\\e.MUS"},
        {".hidden", ".hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply_default_extension(c.name, ".MUS"), 0);
        EXPECT_STREQ(tune_path, c.path);
    }
}

TEST(DefaultExtension, NameThatWouldNotFitIsRefused)
{
    std::string fits(255, 'x');  // 255 + ".MUS" = 259 characters and the NUL
    EXPECT_EQ(apply_default_extension(fits.c_str(), ".MUS"), 0);
    EXPECT_EQ(std::strlen(tune_path), 259u);
    // One character more: 256 + 4 = 260, which leaves no room for the NUL.
    std::string too_long(256, 'x');
    EXPECT_EQ(apply_default_extension(too_long.c_str(), ".MUS"), 1);
    EXPECT_STREQ(tune_path, "");
    // The '.' at 200 means nothing is appended, yet 260 characters are refused all the same.
    std::string with_extension(260, 'x');
    with_extension[200] = '.';
    EXPECT_EQ(apply_default_extension(with_extension.c_str(), ".MUS"), 1);
}

namespace {

// The lines read_file_line takes from `text`, each with whether it was cut.
std::string split_lines(const std::string& text)
{
    start_fresh_run();
    std::memcpy(tune_text, text.data(), text.size());
    // The count is 16 bits wide, so a text must stay below 65536 bytes.
    tune_text_count = static_cast<uint16_t>(text.size());
    std::string lines;
    bool cut = false;
    while (read_file_line(cut) != 0) lines += "[" + std::string(tune_line) + (cut ? "]+" : "]");
    return lines;
}

}  // namespace

TEST(FileLines, SplitAtNewlinesAndIntoPiecesOf255)
{
    EXPECT_EQ(split_lines(""), "");
    EXPECT_EQ(split_lines("cde\n\nfg"), "[cde\n][\n][fg]");
    EXPECT_EQ(split_lines("\n"), "[\n]");
    // 254 characters and the newline make exactly 255, so nothing is cut; with 255 the newline
    // becomes a piece of its own.
    EXPECT_EQ(split_lines(std::string(254, 'c') + "\nd\n"), "[" + std::string(254, 'c') + "\n][d\n]");
    EXPECT_EQ(split_lines(std::string(255, 'c') + "\nd\n"),
              "[" + std::string(255, 'c') + "]+[\n][d\n]");
    EXPECT_EQ(split_lines(std::string(600, 'c')),
              "[" + std::string(255, 'c') + "]+[" + std::string(255, 'c') + "]+[" +
                  std::string(90, 'c') + "]");
    // A full piece that ends the text is not marked as cut, and no empty piece follows.
    EXPECT_EQ(split_lines(std::string(255, 'c')), "[" + std::string(255, 'c') + "]");
}
