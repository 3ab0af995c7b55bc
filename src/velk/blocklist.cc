// --block-list: parsing and the walk over the listed blocks.

#include "blocklist.h"

#include <cstdlib>
#include <cstring>

#include "chain.h"
#include "message.h"
#include "util.h"

// Entries have the form [digit:]size. "1:100,0" has one comma and gives two entries: chain 1 with
// size 100, then chain 0 with size 0, which takes the rest.
void blocklist_parse(filter_chain &chain, const char *str)
{
	size_t count = 1;
	for (const char *p = str; *p != '\0'; ++p)
		count += *p == ',';

	auto *entries = static_cast<block_entry *>(
			xrealloc(nullptr, count * sizeof(block_entry)));

	// Each entry is cut out of a copy at its comma.
	char *copy = xstrdup(str);
	char *item = copy;
	for (size_t i = 0; i < count; ++i) {
		char *comma = strchr(item, ',');
		if (comma != nullptr)
			*comma = '\0';

		block_entry &e = entries[i];
		e.chain = 0;
		const char *size = item;
		const char *colon = strchr(item, ':');
		if (colon != nullptr) {
			// Exactly one digit may precede the colon, so "12:5" is refused.
			if (colon - item != 1 || item[0] < '0' || item[0] > '9')
				message_fatal(_("%s: Invalid filter chain number"),
						item);
			e.chain = static_cast<unsigned>(item[0] - '0');
			size = colon + 1;
		}

		e.size = str_to_uint64("block-list", size, 0, UINT64_MAX);
		if (e.size == 0 && i + 1 < count)
			message_fatal("%s", _("0 can only be used as the last "
					"element in --block-list"));

		item = comma + 1;
	}

	free(copy);
	coder_set_block_list(chain, entries, count);
}

// Size 0 means no limit and becomes UINT64_MAX, so the cursor needs no special case.
static uint64_t block_left(const block_entry &e)
{
	return e.size != 0 ? e.size : UINT64_MAX;
}

block_cursor blocklist_start(const filter_chain &chain)
{
	if (chain.block_count == 0)
		return { 0, UINT64_MAX, 0 };

	const block_entry &first = chain.block_list[0];
	return { 0, block_left(first), first.chain };
}

// Past the end the last entry repeats: sizes 10,20 give blocks of 10, 20, 20 and so on. The list
// must not be empty. The result tells whether the filter chain changes.
bool blocklist_advance(const filter_chain &chain, block_cursor &c)
{
	if (c.entry + 1 < chain.block_count)
		++c.entry;

	const block_entry &e = chain.block_list[c.entry];
	const bool other_chain = e.chain != c.chain;
	c.left = block_left(e);
	c.chain = e.chain;
	return other_chain;
}
