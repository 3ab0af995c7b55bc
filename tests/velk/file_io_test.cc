// The file pair driven directly: positioned reads, removal that refuses a
// replaced file, reads from files and pipes, and when holes are made.

#include "coder.h"
#include "file_io.h"
#include "harness.h"
#include "morlib.h"
#include "settings.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class FileIo : public ::testing::Test {
protected:
	void SetUp() override
	{
		morlib_progname = "velk";
		settings_.mode = OP_DECOMPRESS;
		settings_.keep_original = true;
	}
	// The pair lives in the fixture, as it does on the stack of its
	// callers in velk; null when opening failed.
	io_pair *open_src(const std::string &name)
	{
		return io_open_src(&pair_, name.c_str(), io_src_policy_of(settings_))
				? nullptr : &pair_;
	}
	// Decompressing named files, keeping the sources; each test changes
	// its own copy.
	Settings settings_;
	io_pair pair_;
	vt::TempDir dir_;
};

TEST_F(FileIo, PositionedReads)
{
	const std::string path = dir_.file("a");
	vt::write_file(path, "0123456789");
	io_pair *pair = open_src(path);
	ASSERT_NE(pair, nullptr);

	struct Case {
		off_t pos;
		size_t size;
		bool fails;
		std::string data;   // expected when it succeeds
		std::string err;    // exact text after the file name
	};
	const Case cases[] = {
		{3, 4, false, "3456", ""},
		{0, 10, false, "0123456789", ""},
		{10, 0, false, "", ""},
		{8, 3, true, "", ": Unexpected end of file\n"},
		{20, 1, true, "", ": Unexpected end of file\n"},
		{-1, 1, true, "", ": Error seeking the file: Invalid argument\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.pos) + "+" + std::to_string(c.size));
		uint8_t buf[16] = {};
		CaptureStderr();
		const bool failed = io_pread(pair, buf, c.size, c.pos);
		const std::string err = GetCapturedStderr();
		EXPECT_EQ(failed, c.fails);
		EXPECT_EQ(err, c.err.empty() ? "" : "velk: " + path + c.err);
		if (!c.fails) {
			EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), c.size), c.data);
		}
	}
	io_close(pair, false, settings_);
	EXPECT_EQ(vt::read_file(path), "0123456789");
}

// The name must still refer to the very file that was opened; a file put
// in its place, or a missing one, is left alone with an error.
TEST_F(FileIo, UnlinkOnlyTheKnownFile)
{
	const std::string path = dir_.file("a");
	const std::string moved = "velk: " + path + ": File seems to have been moved, not removing\n";

	for (const bool force : {false, true}) {
		SCOPED_TRACE(force ? "--force" : "plain");
		vt::write_file(path, "first");
		struct stat known;
		ASSERT_EQ(stat(path.c_str(), &known), 0);

		// Replaced by another file under the same name.
		vt::write_file(dir_.file("b"), "second");
		ASSERT_EQ(rename(dir_.file("b").c_str(), path.c_str()), 0);
		CaptureStderr();
		io_unlink(path.c_str(), &known, force);
		EXPECT_EQ(GetCapturedStderr(), moved);
		EXPECT_EQ(vt::read_file(path), "second");

		// Gone.
		ASSERT_EQ(stat(path.c_str(), &known), 0);
		ASSERT_EQ(unlink(path.c_str()), 0);
		CaptureStderr();
		io_unlink(path.c_str(), &known, force);
		EXPECT_EQ(GetCapturedStderr(), moved);

		// Still the same file.
		vt::write_file(path, "third");
		ASSERT_EQ(stat(path.c_str(), &known), 0);
		CaptureStderr();
		io_unlink(path.c_str(), &known, force);
		EXPECT_EQ(GetCapturedStderr(), "");
		EXPECT_FALSE(vt::file_exists(path));
	}
}

// Without --force a symbolic link to the known file is not that file;
// with it the link is followed, and the link itself is what goes.
TEST_F(FileIo, UnlinkThroughSymbolicLink)
{
	const std::string target = dir_.file("target"), link = dir_.file("link");
	vt::write_file(target, "data");
	ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
	struct stat known;
	ASSERT_EQ(stat(target.c_str(), &known), 0);

	CaptureStderr();
	io_unlink(link.c_str(), &known, false);
	EXPECT_EQ(GetCapturedStderr(), "velk: " + link + ": File seems to have been moved, not removing\n");
	EXPECT_TRUE(vt::file_exists(link));

	CaptureStderr();
	io_unlink(link.c_str(), &known, true);
	EXPECT_EQ(GetCapturedStderr(), "");
	EXPECT_FALSE(vt::file_exists(link));
	EXPECT_EQ(vt::read_file(target), "data");
}

std::string letters(size_t n)
{
	std::string s;
	for (size_t i = 0; i < n; ++i)
		s.push_back(char('a' + i % 26));
	return s;
}

// A regular file fills every buffer; only the read that meets the end
// returns less, and then sets in_eof.
TEST_F(FileIo, ReadFillsBuffersFromRegularFile)
{
	const std::string path = dir_.file("a");
	const std::string data = letters(2 * coder_buf_size + 100);
	vt::write_file(path, data);
	io_pair *pair = open_src(path);
	ASSERT_NE(pair, nullptr);

	static uint8_t buf[coder_buf_size];
	std::string got;
	for (size_t expected : {coder_buf_size, coder_buf_size, size_t(100)}) {
		EXPECT_FALSE(pair->in_eof);
		const size_t n = io_read(pair, buf, coder_buf_size);
		EXPECT_EQ(n, expected);
		got.append(reinterpret_cast<char *>(buf), n);
	}
	EXPECT_TRUE(pair->in_eof);
	EXPECT_TRUE(got == data);
	io_close(pair, false, settings_);
}

// A writer that delivers small pieces: a read waits for no more than one
// slice, as with buffers of one slice, and every read but the last ends on
// a slice boundary of the input.
TEST_F(FileIo, ReadFromSlowPipeGivesWholeSlices)
{
	const std::string fifo = dir_.file("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string data = letters(3 * io_slice_size + 100);

	std::thread writer([&] {
		const int fd = open(fifo.c_str(), O_WRONLY);
		for (size_t pos = 0; pos < data.size(); pos += 1000) {
			(void)!write(fd, data.data() + pos, std::min<size_t>(1000, data.size() - pos));
			usleep(1000);
		}
		close(fd);
	});
	settings_.to_stdout = true;  // a FIFO is read only when writing to stdout
	io_pair *pair = open_src(fifo);
	ASSERT_NE(pair, nullptr);

	static uint8_t buf[coder_buf_size];
	std::string got;
	while (!pair->in_eof) {
		const size_t n = io_read(pair, buf, coder_buf_size);
		ASSERT_NE(n, SIZE_MAX);
		got.append(reinterpret_cast<char *>(buf), n);
		if (!pair->in_eof) {
			EXPECT_GT(n, 0u);
			EXPECT_EQ(got.size() % io_slice_size, 0u) << got.size();
		}
	}
	EXPECT_TRUE(got == data);
	writer.join();
	io_close(pair, false, settings_);
}

// What a pipe already holds is handed over without waiting for more: the
// whole slices of it at once, the part of a slice at the next read, before
// anything read later. A read of one byte takes it from that part.
TEST_F(FileIo, ReadFromPipeKeepsPartOfASliceForTheNextRead)
{
	const std::string fifo = dir_.file("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	// Open for writing too, so that opening it does not wait.
	const int fd = open(fifo.c_str(), O_RDWR);
	ASSERT_NE(fd, -1);
	const std::string data = letters(2 * io_slice_size + 3000 + 9000);
	const size_t first = 2 * io_slice_size + 3000;
	ASSERT_EQ(write(fd, data.data(), first), ssize_t(first));

	settings_.to_stdout = true;
	io_pair *pair = open_src(fifo);
	ASSERT_NE(pair, nullptr);

	// Should the read wait for more, the rest comes after a while, and the
	// sizes below tell.
	std::atomic<bool> returned{false};
	std::thread writer([&] {
		for (int i = 0; i < 500 && !returned; ++i)
			usleep(10000);
		(void)!write(fd, data.data() + first, data.size() - first);
		close(fd);
	});

	static uint8_t buf[coder_buf_size];
	std::string got;
	EXPECT_EQ(io_read(pair, buf, coder_buf_size), 2 * io_slice_size);
	got.append(reinterpret_cast<char *>(buf), 2 * io_slice_size);
	returned = true;
	EXPECT_EQ(io_read(pair, buf, 1), 1u);
	got.append(reinterpret_cast<char *>(buf), 1);
	// 2999 kept and 9000 more make one slice and 3807 bytes of the next.
	EXPECT_EQ(io_read(pair, buf, coder_buf_size), io_slice_size);
	got.append(reinterpret_cast<char *>(buf), io_slice_size);
	EXPECT_FALSE(pair->in_eof);
	EXPECT_EQ(io_read(pair, buf, coder_buf_size), 3807u);
	got.append(reinterpret_cast<char *>(buf), 3807);
	EXPECT_TRUE(pair->in_eof);
	EXPECT_TRUE(got == data);
	writer.join();
	io_close(pair, false, settings_);
}

// Holes are made only when decompressing and sparse output is allowed.
// Each row opens a named pair and writes two zero buffers and one byte.
TEST_F(FileIo, SparseOnlyWhenDecompressing)
{
	struct Case {
		const char *what;
		op_mode mode;
		bool no_sparse;
		bool hole;
	};
	const Case cases[] = {
		{"compress", OP_COMPRESS, false, false},
		{"decompress", OP_DECOMPRESS, false, true},
		{"decompress --no-sparse", OP_DECOMPRESS, true, false},
	};
	alignas(8) static uint8_t zeros[coder_buf_size];
	const uint8_t one = 1;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Settings s;
		s.mode = c.mode;
		s.keep_original = true;
		s.sparse = !c.no_sparse;
		const std::string src = dir_.file(c.mode == OP_COMPRESS ? "a" : "a.velk");
		const std::string dest = dir_.file(c.mode == OP_COMPRESS ? "a.velk" : "a");
		unlink(dest.c_str());
		vt::write_file(src, "");

		io_pair file;
		ASSERT_FALSE(io_open_src(&file, src.c_str(), io_src_policy_of(s)));
		io_pair *const pair = &file;
		ASSERT_FALSE(io_open_dest(pair, s));
		EXPECT_EQ(pair->out_sparse, c.hole);
		EXPECT_FALSE(io_write(pair, zeros, coder_buf_size));
		EXPECT_FALSE(io_write(pair, zeros, coder_buf_size));
		EXPECT_FALSE(io_write(pair, &one, 1));
		io_close(pair, true, s);

		EXPECT_EQ(vt::read_file(dest), std::string(2 * coder_buf_size, '\0') + "\1");
		const int fd = open(dest.c_str(), O_RDONLY);
		ASSERT_NE(fd, -1);
		EXPECT_EQ(lseek(fd, 0, SEEK_DATA), c.hole ? off_t(2 * coder_buf_size) : 0);
		close(fd);
	}
}

} // namespace
