// Physical memory, the memory usage limits and the thread limit.

#include "hardware.h"

#include <cstdio>
#include <lzma.h>

#include "message.h"
#include "morlib.h"
#include "numfmt.h"

// Assumed when liblzma cannot tell the amount of physical memory.
constexpr uint64_t total_ram_fallback = UINT64_C(128) << 20;

static uint64_t total_ram;

// 0 means no limit.
static uint64_t memlimit_compress;
static uint64_t memlimit_decompress;

// 0 means the default, a quarter of the memory.
static uint64_t memlimit_mt_decompress;

static uint32_t threadlimit;

// Some option source gave -T; without it compression runs in one thread
// and .velk decompression on every core.
static bool threads_given = false;

// The last -T was 0: the count follows the machine.
static bool threads_automatic = false;

void hardware_init(void)
{
	total_ram = morlib_physmem();
	if (total_ram == 0)
		total_ram = total_ram_fallback;

	hardware_memlimit_set(0, true, true, false);
	hardware_memlimit_mt_set(0, false);
	hardware_threadlimit_set(0);
	threads_given = false;
	threads_automatic = false;
}

// The processor threads of the machine, at least 1.
static uint32_t cpu_threads(void)
{
	const uint32_t count = morlib_cpucores();
	return count != 0 ? count : 1;
}

static uint64_t limit_in_bytes(uint64_t limit, bool percent)
{
	return percent ? limit * total_ram / 100 : limit;
}

void hardware_memlimit_set(uint64_t limit, bool for_compress,
		bool for_decompress, bool percent)
{
	limit = limit_in_bytes(limit, percent);

	if (for_compress)
		memlimit_compress = limit;

	if (for_decompress)
		memlimit_decompress = limit;
}

uint64_t hardware_memlimit_get(op_mode mode)
{
	const uint64_t limit = mode == OP_COMPRESS
			? memlimit_compress : memlimit_decompress;
	return limit != 0 ? limit : UINT64_MAX;
}

void hardware_memlimit_mt_set(uint64_t limit, bool percent)
{
	memlimit_mt_decompress = limit_in_bytes(limit, percent);
}

uint64_t hardware_memlimit_mt_get(void)
{
	return memlimit_mt_decompress != 0
			? memlimit_mt_decompress : hardware_threading_memory();
}

static void memlimit_show(const char *label, uint64_t value)
{
	if (value == 0 || value == UINT64_MAX)
		printf("%s %s\n", label, _("Disabled"));
	else
		printf("%s %s MiB (%s B)\n", label,
				uint64_to_str(round_up_to_mib(value)).c_str(),
				uint64_to_str(value).c_str());
}

void hardware_memlimit_show(bool robot)
{
	if (robot) {
		// New fields only ever go at the end of the line.
		printf("%llu\t%llu\t%llu\t%llu\t%u\n",
				static_cast<unsigned long long>(total_ram),
				static_cast<unsigned long long>(memlimit_compress),
				static_cast<unsigned long long>(memlimit_decompress),
				static_cast<unsigned long long>(
					hardware_memlimit_mt_get()),
				cpu_threads());
	} else {
		// The labels pad to one width, so that the values form a
		// column; the label of the soft limit is longer than the
		// others, which keep their width.
		memlimit_show(_("Total amount of physical memory (RAM): "),
				total_ram);
		memlimit_show(_("Memory usage limit for compression:    "),
				memlimit_compress);
		memlimit_show(_("Memory usage limit for decompression:  "),
				memlimit_decompress);
		memlimit_show(_("Memory usage limit for threaded decompression:"),
				hardware_memlimit_mt_get());
		printf("%s %s\n", _("Number of processor threads:           "),
				uint64_to_str(cpu_threads()).c_str());
	}

	morlib_exit(STATUS_OK, STATUS_ERROR,
			message_verbosity_get() != VERB_SILENT);
}

void hardware_threadlimit_set(uint32_t count)
{
	if (count == 0)
		count = cpu_threads();

	threadlimit = count;
}

uint32_t hardware_threadlimit_get(void)
{
	return threadlimit;
}

void hardware_threads_option(uint32_t count)
{
	hardware_threadlimit_set(count);
	threads_given = true;
	threads_automatic = count == 0;
}

uint32_t hardware_threads_get(void)
{
	return threads_given ? threadlimit : 1;
}

bool hardware_threads_automatic(void)
{
	return threads_given && threads_automatic;
}

uint32_t hardware_decoder_threads_get(void)
{
	return threads_given ? threadlimit : cpu_threads();
}

bool hardware_decoder_threads_automatic(void)
{
	return !threads_given || threads_automatic;
}

uint64_t hardware_threading_memory(void)
{
	return total_ram / 4;
}

uint64_t hardware_physmem(void)
{
	return total_ram;
}
