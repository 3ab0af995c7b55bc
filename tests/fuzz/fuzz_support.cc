#include "fuzz_support.h"

#include <clocale>
#include <cstdio>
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

} // namespace fuzz
