#pragma once
// Non-blocking point-to-point messages of the halo exchange: every message of a phase is posted
// at once and completed by one wait. Each kind of message has its own tag, so the messages of
// different exchanges between the same two processes never match each other.
#include <mpi.h>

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

class Messages {
 public:
  explicit Messages(std::size_t expected = 0) { requests_.reserve(expected); }
  void send(const int* buf, int count, int peer, int tag) {
    post(MPI_Isend(buf, count, MPI_INT, peer, tag, MPI_COMM_WORLD, &next()));
  }
  void recv(int* buf, int count, int peer, int tag) {
    post(MPI_Irecv(buf, count, MPI_INT, peer, tag, MPI_COMM_WORLD, &next()));
  }
  void send(const double* buf, int count, int peer, int tag) {
    post(MPI_Isend(buf, count, MPI_DOUBLE, peer, tag, MPI_COMM_WORLD, &next()));
  }
  void recv(double* buf, int count, int peer, int tag) {
    post(MPI_Irecv(buf, count, MPI_DOUBLE, peer, tag, MPI_COMM_WORLD, &next()));
  }
  void wait() {
    if (!requests_.empty())
      MPI_Waitall(static_cast<int>(requests_.size()), requests_.data(), MPI_STATUSES_IGNORE);
    requests_.clear();
  }
  ~Messages() { wait(); }

 private:
  MPI_Request& next() {
    requests_.push_back(MPI_REQUEST_NULL);
    return requests_.back();
  }
  static void post(int /*code*/) {}
  std::vector<MPI_Request> requests_;
};

}  // namespace communications
