#include "morlib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#ifdef MORLIB_NO_NLS
#define _(s) (s)
#else
#include <libintl.h>
#define _(s) gettext(s)
#endif

const char *morlib_progname = nullptr;

void morlib_progname_init(char **argv)
{
	morlib_progname = argv[0];
}

void morlib_open_stdxxx(int err_status)
{
	for (int fd = 0; fd <= 2; ++fd) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;

		// Opened in the wrong direction on purpose: a later read from
		// standard input or write to standard output then fails
		// instead of silently succeeding.
		const int flags = (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY;
		const int new_fd = open("/dev/null", flags);
		if (new_fd != fd) {
			if (new_fd != -1)
				close(new_fd);
			// No message: standard error may be the missing one.
			exit(err_status);
		}
	}
}

void morlib_exit(int status, int err_status, bool show_error)
{
	if (status != err_status) {
		// ferror() first: fclose() clears the error indicator.
		const bool had_error = ferror(stdout) != 0;
		errno = 0;
		const bool close_failed = fclose(stdout) != 0;
		if (had_error || close_failed) {
			status = err_status;
			if (show_error)
				fprintf(stderr, "%s: %s: %s\n", morlib_progname,
						_("Writing to standard output failed"),
						close_failed ? strerror(errno)
							: _("Unknown error"));
		}
	}

	if (status != err_status) {
		const bool had_error = ferror(stderr) != 0;
		if (fclose(stderr) != 0 || had_error)
			status = err_status;
	}

	exit(status);
}
