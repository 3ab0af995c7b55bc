// velk --list on files it cannot list: damaged ends of streams, indexes
// beyond the memory limit, bad block headers at -vv, standard input and
// other formats. Each failure is reported for its file, the next file is
// still listed, and nothing is ever written.

#include "list_fixtures.h"
#include "probe.h"
#include "probes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

namespace {

const std::string corrupt = "Compressed data is corrupt";

std::string text_of(lzma_ret ret)
{
	switch (ret) {
	case LZMA_FORMAT_ERROR:
		return "File format not recognized";
	case LZMA_OPTIONS_ERROR:
		return "Unsupported options";
	case LZMA_DATA_ERROR:
		return corrupt;
	default:
		return "unexpected liblzma code " + std::to_string(ret);
	}
}

void put_le32(std::string &s, size_t pos, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		s[pos + i] = char(v >> (8 * i));
}

// The stream flags and their CRC32 at the start of a stream, rewritten for
// another check type.
std::string header_check(std::string s, lzma_check check)
{
	s[7] = char(check);
	put_le32(s, 8, lzma_crc32(lt::bytes(s) + 6, 2, 0));
	return s;
}

// The last footer re-encoded with another backward size.
std::string backward_size(std::string s, lzma_vli size)
{
	lzma_stream_flags flags;
	const size_t at = s.size() - LZMA_STREAM_HEADER_SIZE;
	EXPECT_EQ(lzma_stream_footer_decode(&flags, lt::bytes(s) + at), LZMA_OK);
	flags.backward_size = size;
	uint8_t foot[LZMA_STREAM_HEADER_SIZE];
	EXPECT_EQ(lzma_stream_footer_encode(&flags, foot), LZMA_OK);
	return s.substr(0, at) + lt::str(foot, sizeof(foot));
}

lzma_vli backward_size_of(const std::string &s)
{
	lzma_stream_flags flags;
	EXPECT_EQ(lzma_stream_footer_decode(&flags,
			lt::bytes(s) + s.size() - LZMA_STREAM_HEADER_SIZE), LZMA_OK);
	return flags.backward_size;
}

// Bytes between the index and the footer, counted in the backward size as
// if they belonged to the index.
std::string index_then(const std::string &s, const std::string &extra)
{
	const size_t at = s.size() - LZMA_STREAM_HEADER_SIZE;
	return backward_size(s.substr(0, at) + extra + s.substr(at),
			backward_size_of(s) + extra.size());
}

// What liblzma says about the last 12 bytes taken as a footer.
std::string footer_verdict(const std::string &s)
{
	lzma_stream_flags flags;
	return text_of(lzma_stream_footer_decode(&flags,
			lt::bytes(s) + s.size() - LZMA_STREAM_HEADER_SIZE));
}

const std::string good_data = vt::velk_stream(vt::text_data(20000), 6, LZMA_CHECK_CRC64);

// Files whose indexes cannot be read: the message for the file, the good
// file after it still listed (alone, so without totals), in both forms.
TEST(ListErrors, UnreadableIndexes)
{
	const std::string one = vt::velk_stream(vt::text_data(5000), 6, LZMA_CHECK_CRC32);
	struct {
		const char *label;
		std::string data;
		std::string message;
	} table[] = {
		{"empty", "", "File is empty"},
		{"1 byte", "x", "Too small to be a valid .velk file"},
		{"12 bytes", one.substr(0, 12), "Too small to be a valid .velk file"},
		{"23 bytes", one.substr(one.size() - 23), "Too small to be a valid .velk file"},
		{"24 zeros", vt::padding(24), corrupt},
		{"1 stray byte", one + "\x01", footer_verdict(one + "\x01")},
		{"2 stray bytes", one + vt::padding(2), footer_verdict(one + vt::padding(2))},
		{"3 stray bytes", one + "abc", footer_verdict(one + "abc")},
		{"stray bytes after padding", one + vt::padding(8) + "abc",
				footer_verdict(one + vt::padding(8) + "abc")},
		{"only padding", vt::padding(4000), corrupt},
		{"garbage before", "garbage!" + one, corrupt},
		{"zeros before", vt::padding(24) + one, corrupt},
		{"backward size before start", backward_size(one, 1 << 20), corrupt},
		{"backward size reaches into the blocks",
				backward_size(one, backward_size_of(one) + 4), corrupt},
		{"index ends before backward size", index_then(one, "\x01\x02\x03\x04"),
				corrupt},
		{"index beyond backward size", backward_size(one, backward_size_of(one) - 4),
				corrupt},
		{"blocks before start", one.substr(4), corrupt},
		{"check differs", header_check(one, LZMA_CHECK_CRC64), corrupt},
		{"damaged footer", one.substr(0, one.size() - 1) + "X",
				footer_verdict(one.substr(0, one.size() - 1) + "X")},
		{"second stream damaged", one.substr(1) + one, corrupt},
	};

	for (const auto &t : table) {
		SCOPED_TRACE(t.label);
		vt::TempDir dir;
		vt::write_file(dir.file("bad"), t.data);
		vt::write_file(dir.file("good"), good_data);
		const auto before = lt::snapshot(dir.path());
		const std::string alone = lt::list({"-l", dir.file("good")}).out;

		vt::Result r = lt::list({"-l", dir.file("bad"), dir.file("good")});
		EXPECT_EQ(r.err, "velk: " + dir.file("bad") + ": " + t.message + "\n");
		EXPECT_EQ(r.out, alone);
		EXPECT_TRUE(r.exited(1));

		r = lt::list({"--robot", "-lvv", dir.file("bad"), dir.file("good")});
		EXPECT_EQ(r.err, vt::sandbox_line() + "velk: " + dir.file("bad") + ": "
				+ t.message + "\n");
		EXPECT_EQ(r.out.find(dir.file("bad")), std::string::npos) << r.out;
		EXPECT_EQ(r.out.substr(0, 5), "name\t");
		EXPECT_TRUE(r.exited(1));
		EXPECT_EQ(lt::snapshot(dir.path()), before);
	}
}

// An index that needs more memory than the limit allows, with the memory
// it would have needed; with two streams that includes the index of the
// later stream, already read.
TEST(ListErrors, IndexOverMemoryLimit)
{
	const lzma_vli blocks = 150000;
	const std::vector<lt::Record> many(blocks, lt::Record{5, 1});
	const std::string big = lt::fake_stream(many);
	const uint64_t one_index = lzma_index_memusage(1, blocks);

	struct {
		const char *label;
		std::string data;
		uint64_t limit;
		std::string limit_text;
		uint64_t needed;
	} table[] = {
		{"one byte", good_data, 1, "1 B", lzma_index_memusage(1, 1)},
		{"second stream", big + big, one_index + 1000,
				std::to_string(vt::mib_up(one_index + 1000)) + " MiB", 2 * one_index},
	};
	for (const auto &t : table) {
		SCOPED_TRACE(t.label);
		lt::ListedFile f("f", t.data);
		const vt::Result r = lt::list({"--memlimit-decompress=" + std::to_string(t.limit),
				"-l", f.path});
		EXPECT_EQ(r.err, "velk: " + f.path + ": Memory usage limit reached\n"
				+ vt::need_line(t.needed, t.limit_text));
		EXPECT_EQ(r.out, "");
		EXPECT_TRUE(r.exited(1));
	}

	// Within the limit the same files list.
	lt::ListedFile f("f", big + big);
	const vt::Result r = lt::list({"--memlimit-decompress=" + std::to_string(3 * one_index),
			"--robot", "-l", f.path});
	EXPECT_NE(r.out.find("file\t2\t" + std::to_string(2 * blocks) + "\t"), std::string::npos);
	EXPECT_TRUE(r.exited(0));
}

// Block headers that -vv cannot inspect: the lines before the block stay,
// nothing more of the file is printed, the file is not in the totals, and
// the next file is listed.
TEST(ListErrors, BlockDefectsAtDebugLevel)
{
	// The second block, the first of the second stream, is damaged.
	const std::vector<std::string> pieces = {vt::text_data(300, 1),
			vt::text_data(300, 2), vt::text_data(300, 3)};
	const std::string three = lt::stream_of_blocks({pieces[0]}, LZMA_CHECK_CRC32, {"--"})
			+ lt::stream_of_blocks({pieces[1], pieces[2]}, LZMA_CHECK_CRC32, {"--"});
	lt::Index idx(three);
	lzma_index_iter it;
	lzma_index_iter_init(&it, idx.get());
	ASSERT_FALSE(lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK));
	ASSERT_FALSE(lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK));
	const size_t second = it.block.compressed_file_offset;
	const size_t hsize = lzma_block_header_size_decode(uint8_t(three[second]));

	const auto patched = [&](const std::function<void(std::string &)> &patch) {
		std::string s = three;
		patch(s);
		return s;
	};
	const auto fix_crc = [&](std::string &s) {
		put_le32(s, second + hsize - 4, lzma_crc32(lt::bytes(s) + second, hsize - 4, 0));
	};

	struct {
		const char *label;
		std::string data;
		std::string message;
	} table[] = {
		{"header CRC32", patched([&](std::string &s) { s[second + hsize - 1] ^= 1; }),
				corrupt},
		{"zero first byte", patched([&](std::string &s) { s[second] = 0; }), corrupt},
		{"header longer than the block", patched([&](std::string &s) {
				s[second] = char(0xff); }), corrupt},
		{"unknown filter", patched([&](std::string &s) {
				s[second + 2] = 0x20; fix_crc(s); }), "Unsupported options"},
		{"stored size disagrees",
				lt::stream_of_blocks({pieces[0]}, LZMA_CHECK_CRC32)
				+ lt::stream_of_blocks({pieces[1]}, LZMA_CHECK_CRC32, {"cu", 4}),
				corrupt},
		{"no room for a header", lt::stream_of_blocks({pieces[0]}, LZMA_CHECK_SHA256)
				+ lt::fake_stream({{5, 1}}, LZMA_CHECK_SHA256), corrupt},
	};
	ASSERT_EQ(uint8_t(three[second + 2]), LZMA_FILTER_LZMA2);

	for (const auto &t : table) {
		SCOPED_TRACE(t.label);
		vt::TempDir dir;
		vt::write_file(dir.file("bad"), t.data);
		vt::write_file(dir.file("good"), good_data);
		const auto before = lt::snapshot(dir.path());
		const std::string bad_msg = "velk: " + dir.file("bad") + ": " + t.message + "\n";

		// Still fine below -vv, where block headers are not read.
		vt::Result r = lt::list({"-lv", dir.file("bad")});
		EXPECT_TRUE(r.exited(0)) << r.err;

		r = lt::list({"--robot", "-lvv", dir.file("bad"), dir.file("good")});
		EXPECT_EQ(r.err, vt::sandbox_line() + bad_msg);
		EXPECT_TRUE(r.exited(1));
		const std::string good_robot = lt::list({"--robot", "-lvv", dir.file("good")}).out;
		const size_t good_at = r.out.find("name\t" + dir.file("good") + "\n");
		ASSERT_NE(good_at, std::string::npos) << r.out;
		// The good file's lines and the totals are those of it alone.
		EXPECT_EQ(r.out.substr(good_at), good_robot);
		// The bad file stops after its first block line.
		std::string kinds;
		for (size_t p = 0; p < good_at; p = r.out.find('\n', p) + 1)
			kinds += r.out.substr(p, r.out.find('\t', p) - p) + " ";
		EXPECT_EQ(kinds, "name file stream stream block ");

		r = lt::list({"-lvv", dir.file("bad"), dir.file("good")});
		EXPECT_EQ(r.err, vt::sandbox_line() + bad_msg);
		EXPECT_TRUE(r.exited(1));
		const std::string bad_part = r.out.substr(0, r.out.find("\n" + dir.file("good")));
		EXPECT_EQ(bad_part.find("Memory needed"), std::string::npos);
		EXPECT_EQ(bad_part.substr(bad_part.rfind('\n', bad_part.size() - 2) + 1, 20),
				"         1         1");
		EXPECT_EQ(r.out.find("Totals:"), std::string::npos);
		EXPECT_EQ(lt::snapshot(dir.path()), before);
	}
}

// Standard input cannot be listed; the other names still are.
TEST(ListErrors, StandardInputRefused)
{
	lt::ListedFile f("good", good_data);
	const std::string alone = lt::list({"-l", f.path}).out;
	vt::Run run = vt::velk_run({"-l", "-", f.path});
	run.input = good_data;
	const vt::Result r = vt::run(run);
	EXPECT_EQ(r.err, "velk: --list does not support reading from standard input\n");
	EXPECT_EQ(r.out, alone);
	EXPECT_TRUE(r.exited(1));
}

// Only the container format can be listed: the program ends before the
// first file.
TEST(ListErrors, OtherFormatsRefused)
{
	lt::ListedFile f("good", good_data);
	for (const char *format : {"--format=lzma", "--format=raw"}) {
		SCOPED_TRACE(format);
		const vt::Result r = lt::list({format, "-lv", f.path, f.path});
		// The raw format may warn about its chain before this.
		const std::string msg = "velk: --list works only on .velk files "
				"(--format=velk or --format=auto)\n";
		ASSERT_GE(r.err.size(), msg.size());
		EXPECT_EQ(r.err.substr(r.err.size() - msg.size()), msg);
		EXPECT_EQ(r.out, "");
		EXPECT_TRUE(r.exited(1));
	}
	for (const char *format : {"--format=velk", "--format=auto"}) {
		SCOPED_TRACE(format);
		EXPECT_TRUE(lt::list({format, "-l", f.path}).exited(0));
	}
}

// Listing opens like --force: links are followed and any regular file is
// accepted, but a directory is still skipped.
TEST(ListErrors, OpensAnyRegularFile)
{
	vt::TempDir dir;
	const std::string file = dir.file("file");
	vt::write_file(file, good_data);
	ASSERT_EQ(symlink("file", dir.file("link").c_str()), 0);
	ASSERT_EQ(link(file.c_str(), dir.file("hard").c_str()), 0);
	vt::write_file(dir.file("sticky"), good_data);
	ASSERT_EQ(chmod(dir.file("sticky").c_str(), 01644), 0);
	vt::write_file(dir.file("setuid"), good_data);
	ASSERT_EQ(chmod(dir.file("setuid").c_str(), 04755), 0);
	ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);

	const vt::Result r = lt::list({"--robot", "-l", dir.file("link"), dir.file("hard"),
			dir.file("sticky"), dir.file("setuid"), dir.file("dir")});
	EXPECT_EQ(r.err, "velk: " + dir.file("dir") + ": Is a directory, skipping\n");
	EXPECT_NE(r.out.find("\t0\t4\n"), std::string::npos) << r.out;
	EXPECT_TRUE(r.exited(2));
	EXPECT_TRUE(vt::file_exists(dir.file("link")));
	EXPECT_TRUE(vt::file_exists(dir.file("hard")));
}

} // namespace
