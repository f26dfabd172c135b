// Asio's out-of-line parts, compiled once for the whole daemon instead of in every unit.
// GCC's flow analysis flags a thread-info lookup inside Asio's scheduler that cannot be null there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio/impl/src.hpp>
#pragma GCC diagnostic pop
