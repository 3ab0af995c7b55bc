/*
 * Supports a loop in which the caller writes each input to one reused file, runs velk's code on
 * its name, and has the captured messages searched afterwards. Process set-up comes once, before
 * the first input. The begin and end calls bracket each input and share two static streams.
 */
#include "fuzz_support.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "hardware.h"
#include "message.h"
#include "morlib.h"

namespace fuzz {

void init_velk_process(void)
{
	static char name[] = "velk";
	static char *argv[] = {name, nullptr};
	morlib_progname_init(argv);
	setlocale(LC_ALL, "C");

	const int null = open("/dev/null", O_WRONLY);
	dup2(null, 1);
	close(null);

	hardware_init();
	hardware_memlimit_set(memory_limit, true, true, false);
}

const char *scratch_file(const uint8_t *data, size_t size)
{
	static std::string path;
	if (path.empty())
		path = "/tmp/velk-fuzz-" + std::to_string(getpid()) + ".velk";

	// O_TRUNC drops the tail of a longer previous input: 3 bytes after 10 leave a 3-byte file.
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if (fd == -1)
		return nullptr;
	size_t done = 0;
	while (done < size) {
		const ssize_t n = write(fd, data + done, size - done);
		if (n <= 0)
			break;
		done += size_t(n);
	}
	close(fd);
	return path.c_str();
}

// Where velk's messages go while they are watched: its stdio stream
// stderr is swapped for a scratch file, while descriptor 2 stays, so that
// the reports of the sanitizers and of libFuzzer still show.
static FILE *watch_file = nullptr;
static FILE *real_stderr = nullptr;

void begin_stderr_watch(void)
{
	if (watch_file == nullptr) {
		watch_file = tmpfile();
		real_stderr = stderr;
	}
	if (watch_file == nullptr)
		return;

	// Rewinding before truncating makes new messages start at offset 0, so the later ftell equals
	// their length.
	rewind(watch_file);
	if (ftruncate(fileno(watch_file), 0) != 0)
		return;
	stderr = watch_file;
}

void end_stderr_watch(void)
{
	if (watch_file == nullptr || stderr != watch_file)
		return;

	// Restored before the early returns, so every path from here leaves stderr real.
	stderr = real_stderr;
	fflush(watch_file);
	const long size = ftell(watch_file);
	if (size <= 0)
		return;

	std::string text(static_cast<size_t>(size), '\0');
	rewind(watch_file);
	if (fread(text.data(), 1, text.size(), watch_file) != text.size())
		return;

	if (text.find("Internal error (bug)") != std::string::npos) {
		fputs(text.c_str(), stderr);
		abort();
	}
}

} // namespace fuzz
