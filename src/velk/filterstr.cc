// Filter strings through lzma_str_to_filters, and their help text.

#include "filterstr.h"

#include <cstdio>
#include <cstdlib>

#include "message.h"
#include "morlib.h"

// Returns only when liblzma accepts the whole string. Otherwise it ends the program after the
// report, so a caller has no result to check.
void filterstr_parse(lzma_filter *filters, unsigned number, const char *str)
{
	// LZMA1 is let through, so that the format checks of the chain say
	// where it does not belong, as for --lzma1.
	int pos = 0;
	const char *error = lzma_str_to_filters(str, &pos, filters,
			LZMA_STR_ALL_FILTERS, nullptr);
	if (error == nullptr)
		return;

	// Stays empty for number 0, so the message names --filters=FILTERS, while 3 gives
	// --filters3=FILTERS. Ten digits of a 32-bit number and the terminator fit.
	char suffix[16] = "";
	if (number != 0)
		snprintf(suffix, sizeof(suffix), "%u", number);

	message(VERB_ERROR, _("Error in --filters%s=FILTERS option:"), suffix);
	message(VERB_ERROR, "%s", str);
	// Pads an empty string to pos columns, which puts the caret under the byte at offset pos of
	// the line above: pos 6 gives six spaces, then the caret under the seventh character of an
	// ASCII string.
	message(VERB_ERROR, "%*s^", pos, "");
	message_fatal("%s", error);
}

void filterstr_help(void)
{
	puts(_(
"Filter chains for --filters=FILTERS and --filters1=FILTERS ...\n"
"--filters9=FILTERS are written as one string: the filters in the order\n"
"that the data passes them when compressing, separated by spaces or by\n"
"`--'. Each filter is a name, optionally followed by `:' or `=' and its\n"
"options as a comma-separated list of NAME=VALUE pairs:\n"
"\n"
"  FILTER[:NAME=VALUE[,NAME=VALUE]...] [FILTER[:...]]...\n"
"\n"
"A name may also be written with `--' before it, as the single-filter\n"
"options are. For lzma1 and lzma2, preset=PRE takes the options of a\n"
"preset, 0 to 9, followed by `e' for the extreme variant; the options\n"
"after it change that preset. A string of only a preset, such as `6e',\n"
"is an LZMA2 filter with that preset.\n"
"\n"
"The filters and options that this liblzma accepts:\n"));

	char *list = nullptr;
	// LZMA_VLI_UNKNOWN selects all filters instead of one. With a null allocator the list comes
	// from malloc, hence the free below.
	if (lzma_str_list_filters(&list, LZMA_VLI_UNKNOWN,
			LZMA_STR_ENCODER | LZMA_STR_ALL_FILTERS, nullptr) != LZMA_OK)
		message_bug();

	// One filter per line, indented like the examples.
	for (const char *line = list; *line != '\0'; ) {
		const char *end = line;
		while (*end != '\0' && *end != '\n')
			++end;
		printf("  %.*s\n", static_cast<int>(end - line), line);
		// Steps over a newline but stays on the terminator, so a last line without a newline ends
		// the loop instead of reading past the string.
		line = *end == '\n' ? end + 1 : end;
	}
	free(list);

	puts(_(
"\n"
"Examples: an x86 executable with the strongest preset and a 32 MiB\n"
"dictionary, and 16-bit audio samples through the delta filter:\n"
"\n"
"  velk --filters=\"x86 lzma2:preset=9e,dict=32MiB\" program\n"
"  velk --filters=delta:dist=2--lzma2 samples.raw"));

	morlib_exit(STATUS_OK, STATUS_ERROR,
			message_verbosity_get() != VERB_SILENT);
}
