#include "main.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "args.h"
#include "coder.h"
#include "confine.h"
#include "file_io.h"
#include "hardware.h"
#include "list.h"
#include "message.h"
#include "progress.h"
#include "signals.h"
#include "util.h"

// The next name of the --files or --files0 list; null at its end, after an
// error, or once the user has aborted. The name stays valid until the next
// call.
static const char *read_name(const arg_list *args)
{
	// Grows as needed and lives as long as the process.
	static char *name = nullptr;
	static size_t size = 256;

	if (name == nullptr)
		name = static_cast<char *>(xrealloc(nullptr, size));

	size_t pos = 0;
	while (!user_abort) {
		const int c = fgetc(args->list_stream);

		if (ferror(args->list_stream)) {
			// A signal interrupted the read; nothing was lost.
			if (errno == EINTR) {
				clearerr(args->list_stream);
				continue;
			}

			message_error(_("%s: Error reading filenames: %s"),
					args->list_name, strerror(errno));
			return nullptr;
		}

		if (feof(args->list_stream)) {
			if (pos != 0)
				message_error(_("%s: Unexpected end of input when "
						"reading filenames"),
						args->list_name);

			return nullptr;
		}

		if (c == args->list_delim) {
			// Empty names are skipped silently.
			if (pos == 0)
				continue;

			name[pos] = '\0';
			return name;
		}

		if (c == '\0') {
			message_error(_("%s: Null character found when "
					"reading filenames; maybe you meant "
					"to use `--files0' instead "
					"of `--files'?"), args->list_name);
			return nullptr;
		}

		name[pos] = static_cast<char>(c);

		// Keep room for the terminating NUL.
		if (++pos == size) {
			size *= 2;
			name = static_cast<char *>(xrealloc(name, size));
		}
	}

	return nullptr;
}

static void init_locale(void)
{
	setlocale(LC_ALL, "");
	morlib_bindtextdomain("velk", VELK_LOCALEDIR);
	textdomain("velk");
}

// Compressed data never goes to a terminal; refused before any file is
// touched.
static void refuse_compressed_tty_output(const Settings &settings)
{
	if (settings.mode != OP_COMPRESS)
		return;

	const arg_list &args = settings.names;
	if (!settings.to_stdout && !(args.name_count == 1
			&& strcmp(args.names[0], "-") == 0))
		return;

	if (is_tty_stdout()) {
		message_try_help();
		morlib_exit(STATUS_ERROR, STATUS_ERROR, false);
	}
}

// "-" on the command line means standard input; false when that name is
// to be skipped (already reported).
static bool use_stdin_name(const Settings &settings)
{
	if (settings.mode == OP_COMPRESS ? is_tty_stdout() : is_tty_stdin())
		return false;

	if (settings.names.list_name == stdin_filename) {
		message_error("%s", _("Cannot read data from standard input "
				"when reading filenames from standard input"));
		return false;
	}

	return true;
}

void velk_main(int argc, char **argv)
{
	morlib_progname_init(argv);
	io_init();
	init_locale();
	message_init();
	progress_init();
	hardware_init();

	// Lives until the process exits: everything below reads it.
	Settings settings;
	args_parse(settings, argc, argv);
	arg_list *const args = &settings.names;

	if (settings.mode != OP_LIST && settings.robot)
		message_fatal("%s", _("Compression and decompression with "
				"--robot are not supported yet."));

	// With a name list the number of files is not known in advance.
	message_set_files(args->list_name != nullptr
			? 0 : static_cast<unsigned int>(args->name_count),
			settings.mode == OP_LIST, settings.robot);

	refuse_compressed_tty_output(settings);

	if (settings.mode != OP_LIST && signals_init())
		message_signal_handler();

	// Everything that the run needs is open or read by now (the name
	// list, the processors and the memory); from here on the run reaches
	// only its files.
	confine_enter(settings);

	void (*const run)(const Settings &, const char *)
			= settings.mode == OP_LIST ? &list_file : &coder_run;

	for (size_t i = 0; i < args->name_count && !user_abort; ++i) {
		if (strcmp(args->names[i], "-") == 0) {
			if (!use_stdin_name(settings))
				continue;

			args->names[i] = const_cast<char *>(stdin_filename);
		}

		run(settings, args->names[i]);
	}

	if (args->list_name != nullptr) {
		// A "-" in the list is an ordinary file name.
		const char *name;
		while ((name = read_name(args)) != nullptr)
			run(settings, name);

		if (args->list_name != stdin_filename)
			(void)fclose(args->list_stream);
	}

	if (settings.mode == OP_LIST)
		list_totals(settings);

	signals_exit();

	int status = get_exit_status();
	if (status == STATUS_WARNING && settings.no_warn)
		status = STATUS_OK;

	morlib_exit(status, STATUS_ERROR,
			message_verbosity_get() != VERB_SILENT);
}
