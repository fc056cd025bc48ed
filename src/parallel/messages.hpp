#pragma once
// Non-blocking point-to-point messages of the halo exchange: every message of a phase is posted
// at once and completed by one wait. Each kind of message has its own tag, so the messages of
// different exchanges between the same two processes never match each other.
#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace communications {

enum HaloTag : int {
  kTagFaceLists = 501,
  kTagStencilRequests = 502,
  kTagStencilShapes = 503,
  kTagCoordinates = 504,
  kTagFaceNodes = 505,
  kTagCentres = 506,
  kTagStencilValues = 507,
  kTagFaceValues = 508,
  kTagMoodFlags = 509,
  kTagCellValues = 510,
  kTagIncrements = 511,
};

// A message longer than the int count of MPI travels as consecutive pieces of at most `piece`
// values (kPiece unless a test asks for less) under the same tag; MPI keeps messages of one
// sender, tag and communicator in order, so the receiver, posting the same pieces of its equal
// count, takes them in place.
class Messages {
 public:
  static constexpr std::size_t kPiece = std::size_t{1} << 30;

  explicit Messages(std::size_t expected = 0, std::size_t piece = kPiece) : piece_(piece > 0 ? piece : 1) {
    requests_.reserve(expected);
  }
  void send(const int* buf, std::size_t count, int peer, int tag) { post(buf, count, MPI_INT, peer, tag, true); }
  void recv(int* buf, std::size_t count, int peer, int tag) { post(buf, count, MPI_INT, peer, tag, false); }
  void send(const double* buf, std::size_t count, int peer, int tag) { post(buf, count, MPI_DOUBLE, peer, tag, true); }
  void recv(double* buf, std::size_t count, int peer, int tag) { post(buf, count, MPI_DOUBLE, peer, tag, false); }
  void wait() {
    if (!requests_.empty())
      MPI_Waitall(static_cast<int>(requests_.size()), requests_.data(), MPI_STATUSES_IGNORE);
    requests_.clear();
  }
  ~Messages() { wait(); }

 private:
  template <class T>
  void post(T* buf, std::size_t count, MPI_Datatype type, int peer, int tag, bool out) {
    std::size_t done = 0;
    do {
      const int piece = static_cast<int>(std::min(count - done, piece_));
      requests_.push_back(MPI_REQUEST_NULL);
      if (out)
        MPI_Isend(buf + done, piece, type, peer, tag, MPI_COMM_WORLD, &requests_.back());
      else
        MPI_Irecv(const_cast<std::remove_const_t<T>*>(buf) + done, piece, type, peer, tag, MPI_COMM_WORLD,
                  &requests_.back());
      done += static_cast<std::size_t>(piece);
    } while (done < count);
  }
  std::size_t piece_;
  std::vector<MPI_Request> requests_;
};

}  // namespace communications
