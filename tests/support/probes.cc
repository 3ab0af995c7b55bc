#include "probes.h"

#include <algorithm>

#include "morlib.h"

#include <gtest/gtest.h>
#include <lzma.h>

namespace vt {

uint64_t mib_up(uint64_t bytes)
{
	return (bytes >> 20) + ((bytes & ((UINT64_C(1) << 20) - 1)) != 0);
}

std::string need_line(uint64_t need, const std::string &limit)
{
	return "velk: " + std::to_string(mib_up(need)) + " MiB of memory is required. "
			+ (limit.empty() ? "The limiter is disabled." : "The limit is " + limit + ".")
			+ "\n";
}

uint64_t decoder_need(const std::string &data, Decoder kind, uint64_t limit)
{
	lzma_stream s = LZMA_STREAM_INIT;
	const lzma_ret init = kind == Decoder::alone ? lzma_alone_decoder(&s, limit)
			: kind == Decoder::lzip ? lzma_lzip_decoder(&s, limit, LZMA_CONCATENATED)
			: lzma_stream_decoder(&s, limit, LZMA_CONCATENATED);
	EXPECT_EQ(init, LZMA_OK);
	std::string out(1 << 16, '\0');
	s.next_in = reinterpret_cast<const uint8_t *>(data.data());
	s.avail_in = data.size();
	lzma_ret ret;
	do {
		s.next_out = reinterpret_cast<uint8_t *>(out.data());
		s.avail_out = out.size();
		ret = lzma_code(&s, LZMA_FINISH);
	} while (ret == LZMA_OK);
	EXPECT_EQ(ret, LZMA_MEMLIMIT_ERROR);
	const uint64_t need = lzma_memusage(&s);
	lzma_end(&s);
	return need;
}

uint32_t cores()
{
	return std::max(morlib_cpucores(), 1u);
}

} // namespace vt
