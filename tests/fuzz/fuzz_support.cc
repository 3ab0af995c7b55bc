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
	// Keep hostile headers from asking for more memory than a fuzzing
	// process may have.
	hardware_memlimit_set(256u << 20, true, true, false);
}

const char *scratch_file(const uint8_t *data, size_t size)
{
	static std::string path;
	if (path.empty())
		path = "/tmp/velk-fuzz-" + std::to_string(getpid()) + ".velk";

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

// The file that standard error goes to while it is watched, and the
// descriptor of the real one.
static int watch_fd = -1;
static int saved_stderr = -1;

void begin_stderr_watch(void)
{
	if (watch_fd == -1) {
		const std::string path = "/tmp/velk-fuzz-" + std::to_string(getpid()) + ".err";
		watch_fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
		unlink(path.c_str());
		saved_stderr = dup(STDERR_FILENO);
	}
	if (watch_fd == -1 || saved_stderr == -1)
		return;

	fflush(stderr);
	if (ftruncate(watch_fd, 0) != 0 || lseek(watch_fd, 0, SEEK_SET) != 0)
		return;
	dup2(watch_fd, STDERR_FILENO);
}

void end_stderr_watch(void)
{
	if (watch_fd == -1 || saved_stderr == -1)
		return;

	fflush(stderr);
	dup2(saved_stderr, STDERR_FILENO);

	const off_t size = lseek(watch_fd, 0, SEEK_END);
	if (size <= 0)
		return;
	std::string text(static_cast<size_t>(size), '\0');
	if (pread(watch_fd, text.data(), text.size(), 0) != size)
		return;

	if (text.find("Internal error (bug)") != std::string::npos) {
		fputs(text.c_str(), stderr);
		abort();
	}
}

} // namespace fuzz
