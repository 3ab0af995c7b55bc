// A process without a sandbox for the probe of probe_shim.cc: its one call
// into liblzma sets the probe off, so that the tests see each action
// succeed where nothing stops it.

#include <lzma.h>

int main()
{
	lzma_stream strm = LZMA_STREAM_INIT;
	if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK)
		return 1;
	// No input yet: the decoder just waits for it.
	const lzma_ret ret = lzma_code(&strm, LZMA_RUN);
	lzma_end(&strm);
	return ret == LZMA_OK ? 0 : 1;
}
