// The .lzma header reader of hdrpeek, on in-memory streams.
#define main hdrpeek_main
#include "hdrpeek.cc"
#undef main

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	static char name[] = "hdrpeek";
	static char *argv[] = {name, nullptr};
	morlib_progname_init(argv);
	if (freopen("/dev/null", "w", stdout) == nullptr)
		abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// fmemopen refuses an empty buffer; a one-byte buffer read as empty
	// stands in for it.
	static const uint8_t none = 0;
	FILE *stream = fmemopen(const_cast<uint8_t *>(size > 0 ? data : &none),
			size > 0 ? size : 1, "r");
	if (stream == nullptr)
		return 0;
	if (size == 0)
		fseek(stream, 1, SEEK_SET);
	hdrpeek("fuzz", stream);
	fclose(stream);
	return 0;
}
