// bench_ref: the plainest fast use of liblzma, the limit that velk is
// measured against. Same coders and settings as velk, large buffers, no
// per-buffer work beyond lzma_code and one read or write.
//
//   bench_ref [-b SIZE] MODE ARG...
//
//   bench_ref compress PRESET IN OUT         lzma_easy_encoder(PRESET, CRC64)
//   bench_ref decompress IN OUT              stream decoder, concatenated
//   bench_ref test IN                        decode and discard
//   bench_ref fresh PRESET SUFFIX FILE...    a new encoder for every file
//   bench_ref reuse PRESET SUFFIX FILE...    one stream reused for all files
//   bench_ref blocks PRESET BLOCK THREADS IN OUT
//                                            threaded encoder, one block every
//                                            BLOCK input bytes (0: liblzma's)
//   bench_ref stored-blocks BLOCK IN OUT     a block of stored LZMA2 chunks
//                                            every BLOCK input bytes, sizes
//                                            in the headers: many tiny
//                                            blocks, made fast
//   bench_ref mt-decompress THREADS IN OUT   threaded decoder, concatenated
//   bench_ref mt-test THREADS IN             threaded decoder, output discarded
//   bench_ref index FILE                     what a listing of FILE must read
//   bench_ref range START LENGTH IN OUT      LENGTH bytes (- for all) from
//                                            uncompressed offset START, only
//                                            the covered blocks decoded
//
// PRESET is 0-9, optionally followed by e for the extreme variant. IN and
// OUT may be "-" for standard input and output. -b sets the size of the
// input and output buffers (default 1 MiB, at most 4 MiB), so that the cost
// of a buffer size can be told from the cost of a program. The last line on standard
// error is "memusage N", liblzma's memory usage of the coder in bytes: what
// lzma_memusage reports for a decoder (for the threaded decoder the most it
// reported during the run), and the encoder's own estimate
// (lzma_easy_encoder_memusage, lzma_stream_encoder_mt_memusage) for an
// encoder, for which lzma_memusage gives nothing.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <lzma.h>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t buf_max = 4 << 20;
size_t buf_size = 1 << 20;
alignas(64) uint8_t in_buf[buf_max];
alignas(64) uint8_t out_buf[buf_max];

[[noreturn]] void die(const char *what, const char *name)
{
	fprintf(stderr, "bench_ref: %s: %s\n", name, what);
	exit(1);
}

int open_in(const char *name)
{
	if (strcmp(name, "-") == 0)
		return 0;
	int fd = open(name, O_RDONLY);
	if (fd < 0)
		die(strerror(errno), name);
	return fd;
}

int open_out(const char *name)
{
	if (strcmp(name, "-") == 0)
		return 1;
	int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		die(strerror(errno), name);
	return fd;
}

size_t read_full(int fd, uint8_t *buf, size_t size, const char *name)
{
	size_t got = 0;
	while (got < size) {
		ssize_t n = read(fd, buf + got, size - got);
		if (n == 0)
			break;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			die(strerror(errno), name);
		}
		got += (size_t)n;
	}
	return got;
}

void write_full(int fd, const uint8_t *buf, size_t size, const char *name)
{
	while (size > 0) {
		ssize_t n = write(fd, buf, size);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			die(strerror(errno), name);
		}
		buf += n;
		size -= (size_t)n;
	}
}

const char *ret_text(lzma_ret ret)
{
	switch (ret) {
	case LZMA_MEM_ERROR: return "cannot allocate memory";
	case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached";
	case LZMA_FORMAT_ERROR: return "file format not recognized";
	case LZMA_OPTIONS_ERROR: return "unsupported options";
	case LZMA_DATA_ERROR: return "compressed data is corrupt";
	case LZMA_BUF_ERROR: return "unexpected end of input";
	default: return "liblzma error";
	}
}

// The most that the threaded decoder reported using, sampled after every
// call; its use changes with the blocks in flight.
uint64_t memusage_peak = 0;
bool track_memusage = false;

// One pass of an initialised coder from in_fd to out_fd (-1: discard).
void code_stream(lzma_stream *strm, int in_fd, const char *in_name,
		int out_fd, const char *out_name)
{
	lzma_action action = LZMA_RUN;
	strm->avail_in = 0;
	strm->next_out = out_buf;
	strm->avail_out = buf_size;
	for (;;) {
		if (strm->avail_in == 0 && action == LZMA_RUN) {
			strm->next_in = in_buf;
			strm->avail_in = read_full(in_fd, in_buf, buf_size, in_name);
			if (strm->avail_in < buf_size)
				action = LZMA_FINISH;
		}
		lzma_ret ret = lzma_code(strm, action);
		if (track_memusage && lzma_memusage(strm) > memusage_peak)
			memusage_peak = lzma_memusage(strm);
		if (strm->avail_out == 0 || ret == LZMA_STREAM_END) {
			if (out_fd >= 0)
				write_full(out_fd, out_buf, buf_size - strm->avail_out, out_name);
			strm->next_out = out_buf;
			strm->avail_out = buf_size;
		}
		if (ret == LZMA_STREAM_END)
			return;
		if (ret != LZMA_OK)
			die(ret_text(ret), in_name);
	}
}

void check_init(lzma_ret ret, const char *name)
{
	if (ret != LZMA_OK)
		die(ret_text(ret), name);
}

uint32_t parse_preset(const char *s)
{
	char *end;
	unsigned long p = strtoul(s, &end, 10);
	uint32_t preset = (uint32_t)p;
	if (*end == 'e') {
		preset |= LZMA_PRESET_EXTREME;
		++end;
	}
	if (end == s || *end != '\0' || p > 9) {
		fprintf(stderr, "bench_ref: bad preset `%s'\n", s);
		exit(2);
	}
	return preset;
}

void report_memusage(uint64_t memusage)
{
	fprintf(stderr, "memusage %" PRIu64 "\n", memusage);
}

void close_out(int fd, const char *name)
{
	if (fd > 2 && close(fd) != 0)
		die(strerror(errno), name);
}

int run_single(const char *mode, char **args, int nargs)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	uint64_t memusage = 0;
	const bool test = strcmp(mode, "test") == 0 || strcmp(mode, "mt-test") == 0;
	const char *in_name = args[nargs - (test ? 1 : 2)];
	const char *out_name = test ? nullptr : args[nargs - 1];
	if (strcmp(mode, "compress") == 0) {
		uint32_t preset = parse_preset(args[0]);
		check_init(lzma_easy_encoder(&strm, preset, LZMA_CHECK_CRC64), in_name);
		memusage = lzma_easy_encoder_memusage(preset);
	} else if (strcmp(mode, "blocks") == 0) {
		lzma_mt mt = {};
		mt.preset = parse_preset(args[0]);
		mt.block_size = strtoull(args[1], nullptr, 10);
		mt.threads = (uint32_t)strtoul(args[2], nullptr, 10);
		mt.check = LZMA_CHECK_CRC64;
		check_init(lzma_stream_encoder_mt(&strm, &mt), in_name);
		memusage = lzma_stream_encoder_mt_memusage(&mt);
	} else if (strncmp(mode, "mt-", 3) == 0) {
		// As velk sets it up: working memory within a quarter of the
		// physical memory, no limit beyond it.
		lzma_mt mt = {};
		mt.flags = LZMA_TELL_UNSUPPORTED_CHECK | LZMA_CONCATENATED;
		mt.threads = (uint32_t)strtoul(args[0], nullptr, 10);
		mt.memlimit_stop = UINT64_MAX;
		mt.memlimit_threading = lzma_physmem() / 4;
		check_init(lzma_stream_decoder_mt(&strm, &mt), in_name);
		track_memusage = true;
	} else {
		check_init(lzma_stream_decoder(&strm, UINT64_MAX,
				LZMA_TELL_UNSUPPORTED_CHECK | LZMA_CONCATENATED), in_name);
	}
	int in_fd = open_in(in_name);
	int out_fd = out_name ? open_out(out_name) : -1;
	code_stream(&strm, in_fd, in_name, out_fd, out_name);
	close_out(out_fd, out_name);
	if (track_memusage)
		memusage = memusage_peak;
	report_memusage(memusage != 0 ? memusage : lzma_memusage(&strm));
	lzma_end(&strm);
	return 0;
}

[[noreturn]] void usage();

// A container stream whose blocks hold BLOCK bytes each, stored without
// compression by lzma_block_uncomp_encode (no encoder to set up per block),
// every header with both sizes, CRC64 checks.
int run_stored_blocks(char **args)
{
	const size_t block_size = strtoull(args[0], nullptr, 10);
	if (block_size == 0 || block_size > buf_max / 2)
		usage();
	const char *in_name = args[1], *out_name = args[2];
	int in_fd = open_in(in_name);
	int out_fd = open_out(out_name);

	lzma_stream_flags flags = {};
	flags.check = LZMA_CHECK_CRC64;
	uint8_t head[LZMA_STREAM_HEADER_SIZE];
	check_init(lzma_stream_header_encode(&flags, head), out_name);
	write_full(out_fd, head, sizeof(head), out_name);

	lzma_options_lzma opt;
	lzma_lzma_preset(&opt, 0);
	lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	lzma_index *index = lzma_index_init(nullptr);
	if (index == nullptr)
		die("cannot allocate memory", out_name);

	// Whole buffers of input, cut into blocks; the blocks of one buffer go
	// out in one write.
	size_t out_pos = 0;
	for (;;) {
		const size_t got = read_full(in_fd, in_buf, buf_size - buf_size % block_size,
				in_name);
		for (size_t at = 0; at < got; at += block_size) {
			const size_t n = got - at < block_size ? got - at : block_size;
			if (buf_size - out_pos < lzma_block_buffer_bound(n)) {
				write_full(out_fd, out_buf, out_pos, out_name);
				out_pos = 0;
			}
			lzma_block block = {};
			block.check = LZMA_CHECK_CRC64;
			block.filters = filters;
			check_init(lzma_block_uncomp_encode(&block, in_buf + at, n, out_buf,
					&out_pos, buf_size), out_name);
			check_init(lzma_index_append(index, nullptr,
					lzma_block_unpadded_size(&block), block.uncompressed_size),
					out_name);
		}
		if (got < buf_size - buf_size % block_size)
			break;
	}
	write_full(out_fd, out_buf, out_pos, out_name);

	// The index and the stream footer, through the buffer in pieces.
	lzma_stream strm = LZMA_STREAM_INIT;
	check_init(lzma_index_encoder(&strm, index), out_name);
	lzma_ret ret;
	do {
		strm.next_out = out_buf;
		strm.avail_out = buf_size;
		ret = lzma_code(&strm, LZMA_RUN);
		if (ret != LZMA_OK && ret != LZMA_STREAM_END)
			die(ret_text(ret), out_name);
		write_full(out_fd, out_buf, buf_size - strm.avail_out, out_name);
	} while (ret != LZMA_STREAM_END);
	lzma_end(&strm);

	flags.backward_size = lzma_index_size(index);
	uint8_t foot[LZMA_STREAM_HEADER_SIZE];
	check_init(lzma_stream_footer_encode(&flags, foot), out_name);
	write_full(out_fd, foot, sizeof(foot), out_name);
	lzma_index_end(index, nullptr);
	close(in_fd);
	close_out(out_fd, out_name);
	report_memusage(0);
	return 0;
}

// Many files: each FILE is compressed to FILE with SUFFIX appended.
int run_many(bool fresh, char **args, int nargs)
{
	uint32_t preset = parse_preset(args[0]);
	const char *suffix = args[1];
	lzma_stream strm = LZMA_STREAM_INIT;
	uint64_t memusage = lzma_easy_encoder_memusage(preset);
	for (int i = 2; i < nargs; ++i) {
		const char *name = args[i];
		std::string out_name = std::string(name) + suffix;
		check_init(lzma_easy_encoder(&strm, preset, LZMA_CHECK_CRC64), name);
		int in_fd = open_in(name);
		int out_fd = open_out(out_name.c_str());
		code_stream(&strm, in_fd, name, out_fd, out_name.c_str());
		close(in_fd);
		close_out(out_fd, out_name.c_str());
		if (fresh) {
			lzma_end(&strm);
			strm = LZMA_STREAM_INIT;
		}
	}
	report_memusage(memusage);
	lzma_end(&strm);
	return 0;
}

// The index of the whole file, as lzma_file_info_decoder reads it.
lzma_index *read_file_index(int fd, const char *name, off_t *size)
{
	off_t file_size = lseek(fd, 0, SEEK_END);
	*size = file_size;
	lzma_stream strm = LZMA_STREAM_INIT;
	lzma_index *idx = nullptr;
	check_init(lzma_file_info_decoder(&strm, &idx, UINT64_MAX, (uint64_t)file_size), name);
	uint64_t pos = 0;
	strm.avail_in = 0;
	for (;;) {
		if (strm.avail_in == 0) {
			ssize_t n = pread(fd, in_buf, buf_size, (off_t)pos);
			if (n < 0)
				die(strerror(errno), name);
			pos += (uint64_t)n;
			strm.next_in = in_buf;
			strm.avail_in = (size_t)n;
		}
		lzma_ret ret = lzma_code(&strm, LZMA_RUN);
		if (ret == LZMA_STREAM_END)
			break;
		if (ret == LZMA_SEEK_NEEDED) {
			pos = strm.seek_pos;
			strm.avail_in = 0;
			continue;
		}
		if (ret != LZMA_OK)
			die(ret_text(ret), name);
	}
	lzma_end(&strm);
	return idx;
}

// Each stream's own index field: the sum over streams, not the size of one
// index holding every record.
uint64_t index_field_bytes(const lzma_index *idx)
{
	uint64_t index_bytes = 0;
	lzma_index_iter iter;
	lzma_index_iter_init(&iter, idx);
	while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_STREAM))
		index_bytes += iter.stream.flags->backward_size;
	return index_bytes;
}

// The least a listing has to read: the index, and at the most detailed
// level each block's header (up to 1024 bytes, never past its check field)
// and its check field. Printed as one line of figures.
int run_index(const char *name)
{
	int fd = open_in(name);
	off_t file_size;
	lzma_index *idx = read_file_index(fd, name, &file_size);
	uint64_t header_bytes = 0, check_bytes = 0;
	lzma_index_iter iter;
	lzma_index_iter_init(&iter, idx);
	while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
		uint64_t check = lzma_check_size(iter.stream.flags->check);
		uint64_t head = iter.block.total_size - check;
		header_bytes += head < 1024 ? head : 1024;
		if (iter.stream.flags->check != LZMA_CHECK_NONE)
			check_bytes += check;
	}
	const uint64_t index_bytes = index_field_bytes(idx);
	printf("size %lld streams %llu blocks %llu uncompressed %llu index_bytes %llu"
		" header_bytes %llu check_bytes %llu\n",
		(long long)file_size,
		(unsigned long long)lzma_index_stream_count(idx),
		(unsigned long long)lzma_index_block_count(idx),
		(unsigned long long)lzma_index_uncompressed_size(idx),
		(unsigned long long)index_bytes,
		(unsigned long long)header_bytes,
		(unsigned long long)check_bytes);
	lzma_index_end(idx, nullptr);
	return 0;
}

// Random access as plainly as liblzma allows: the index from
// lzma_file_info_decoder, lzma_index_iter_locate for START, then each
// covered block on its own (lzma_block_header_decode, lzma_block_decoder,
// decoded to its end for its check), LENGTH bytes from START written out.
// Reports on standard error what it read besides the index:
// "covered_blocks N covered_bytes N index_bytes N streams N", and no
// memusage line: liblzma reports nothing for a block decoder, and the
// memory of the filters alone would understate what a stream decoder
// holds.
int run_range(char **args)
{
	const uint64_t start = strtoull(args[0], nullptr, 10);
	uint64_t left = strcmp(args[1], "-") == 0 ? UINT64_MAX
			: strtoull(args[1], nullptr, 10);
	const char *name = args[2];
	int fd = open_in(name);
	int out_fd = open_out(args[3]);
	off_t file_size;
	lzma_index *idx = read_file_index(fd, name, &file_size);

	uint64_t blocks = 0, bytes = 0;
	lzma_stream strm = LZMA_STREAM_INIT;
	lzma_index_iter iter;
	lzma_index_iter_init(&iter, idx);
	if (left > 0 && !lzma_index_iter_locate(&iter, start)) {
		uint64_t skip = start - iter.block.uncompressed_file_offset;
		do {
			++blocks;
			bytes += iter.block.total_size;
			uint64_t pos = iter.block.compressed_file_offset;
			uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
			if (pread(fd, header, 1, (off_t)pos) != 1)
				die("cannot read a block header", name);
			lzma_filter filters[LZMA_FILTERS_MAX + 1];
			lzma_block block = {};
			block.version = 1;
			block.check = iter.stream.flags->check;
			block.filters = filters;
			block.header_size = lzma_block_header_size_decode(header[0]);
			if (pread(fd, header, block.header_size, (off_t)pos) != block.header_size)
				die("cannot read a block header", name);
			check_init(lzma_block_header_decode(&block, nullptr, header), name);
			check_init(lzma_block_compressed_size(&block, iter.block.unpadded_size),
					name);
			check_init(lzma_block_decoder(&strm, &block), name);
			pos += block.header_size;
			uint64_t in_left = iter.block.total_size - block.header_size;

			lzma_ret ret = LZMA_OK;
			strm.avail_in = 0;
			while (ret == LZMA_OK) {
				if (strm.avail_in == 0 && in_left > 0) {
					const size_t n = in_left < buf_size ? (size_t)in_left : buf_size;
					if (pread(fd, in_buf, n, (off_t)pos) != (ssize_t)n)
						die("cannot read a block", name);
					pos += n;
					in_left -= n;
					strm.next_in = in_buf;
					strm.avail_in = n;
				}
				strm.next_out = out_buf;
				strm.avail_out = buf_size;
				ret = lzma_code(&strm, LZMA_RUN);
				if (ret != LZMA_OK && ret != LZMA_STREAM_END)
					die(ret_text(ret), name);
				size_t made = buf_size - strm.avail_out, from = 0;
				if (skip >= made) {
					skip -= made;
					continue;
				}
				from = (size_t)skip;
				skip = 0;
				const size_t keep = made - from < left ? made - from : (size_t)left;
				write_full(out_fd, out_buf + from, keep, args[3]);
				left -= keep;
			}
			lzma_filters_free(filters, nullptr);
		} while (left > 0 && !lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK));
	}
	close_out(out_fd, args[3]);
	fprintf(stderr, "covered_blocks %llu covered_bytes %llu index_bytes %llu streams %llu\n",
		(unsigned long long)blocks, (unsigned long long)bytes,
		(unsigned long long)index_field_bytes(idx),
		(unsigned long long)lzma_index_stream_count(idx));
	lzma_end(&strm);
	lzma_index_end(idx, nullptr);
	return 0;
}

[[noreturn]] void usage()
{
	fputs("usage: bench_ref [-b SIZE] compress PRESET IN OUT\n"
		"       bench_ref decompress IN OUT\n"
		"       bench_ref test IN\n"
		"       bench_ref fresh|reuse PRESET SUFFIX FILE...\n"
		"       bench_ref blocks PRESET BLOCK THREADS IN OUT\n"
		"       bench_ref stored-blocks BLOCK IN OUT\n"
		"       bench_ref mt-decompress THREADS IN OUT\n"
		"       bench_ref mt-test THREADS IN\n"
		"       bench_ref index FILE\n"
		"       bench_ref range START LENGTH IN OUT\n", stderr);
	exit(2);
}

} // namespace

int main(int argc, char **argv)
{
	int first = 1;
	if (argc >= 3 && strcmp(argv[1], "-b") == 0) {
		buf_size = strtoull(argv[2], nullptr, 10);
		if (buf_size == 0 || buf_size > buf_max)
			usage();
		first = 3;
	}
	if (argc < first + 1)
		usage();
	const char *mode = argv[first];
	char **args = argv + first + 1;
	int nargs = argc - first - 1;
	if ((strcmp(mode, "compress") == 0 && nargs == 3)
			|| (strcmp(mode, "decompress") == 0 && nargs == 2)
			|| (strcmp(mode, "test") == 0 && nargs == 1)
			|| (strcmp(mode, "blocks") == 0 && nargs == 5)
			|| (strcmp(mode, "mt-decompress") == 0 && nargs == 3)
			|| (strcmp(mode, "mt-test") == 0 && nargs == 2))
		return run_single(mode, args, nargs);
	if ((strcmp(mode, "fresh") == 0 || strcmp(mode, "reuse") == 0) && nargs >= 3)
		return run_many(strcmp(mode, "fresh") == 0, args, nargs);
	if (strcmp(mode, "index") == 0 && nargs == 1)
		return run_index(args[0]);
	if (strcmp(mode, "stored-blocks") == 0 && nargs == 3)
		return run_stored_blocks(args);
	if (strcmp(mode, "range") == 0 && nargs == 4)
		return run_range(args);
	usage();
}
