// Standard input that arrives in pieces: a FIFO written by a thread with a
// pause before every piece after the first, so that a run is still going
// (blocked in a read) when a timer or a signal reaches it.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace vt {

class SlowInput {
public:
	SlowInput(const std::string &path, std::vector<std::string> pieces,
			int pause_ms)
		: path_(path)
	{
		if (mkfifo(path.c_str(), 0600) != 0)
			ADD_FAILURE() << "mkfifo " << path;
		// Read and write: never blocks, and the data waits in the FIFO
		// until the program opens it.
		fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
		if (fd_ == -1)
			ADD_FAILURE() << "open " << path;
		thread_ = std::thread([this, pieces = std::move(pieces), pause_ms] {
			for (size_t i = 0; i < pieces.size(); ++i) {
				if (i > 0 && !pause(pause_ms))
					break;
				if (!write_all(pieces[i]))
					break;
			}
			close(fd_);
		});
	}

	// Ends a pause early, so a run that was cut short does not wait.
	~SlowInput()
	{
		stop_ = true;
		thread_.join();
	}

	SlowInput(const SlowInput &) = delete;
	SlowInput &operator=(const SlowInput &) = delete;

	const std::string &path() const { return path_; }

private:
	bool pause(int ms)
	{
		const auto end = std::chrono::steady_clock::now()
				+ std::chrono::milliseconds(ms);
		while (std::chrono::steady_clock::now() < end) {
			if (stop_)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return true;
	}

	bool write_all(const std::string &data)
	{
		size_t pos = 0;
		while (pos < data.size()) {
			if (stop_)
				return false;
			const ssize_t n = write(fd_, data.data() + pos, data.size() - pos);
			if (n > 0) {
				pos += size_t(n);
			} else if (n == -1 && errno == EAGAIN) {
				pollfd p = {fd_, POLLOUT, 0};
				poll(&p, 1, 10);
			} else if (!(n == -1 && errno == EINTR)) {
				return false;
			}
		}
		return true;
	}

	std::string path_;
	int fd_ = -1;
	std::atomic<bool> stop_{false};
	std::thread thread_;
};

} // namespace vt
