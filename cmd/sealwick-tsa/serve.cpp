// SPDX-License-Identifier: Apache-2.0
#include "serve.h"

#include <microhttpd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "system.h"

namespace sealwick::tsaserver {
namespace {

using Clock = std::chrono::steady_clock;

// One connection: its socket and when its current request began (the
// connection's start, or the end of the request before).
struct Connection {
  // Stays -1 if the library cannot tell the socket.
  int fd = -1;
  // Raw clock ticks, atomic because the library's threads store it while the reaper thread loads
  // it.
  std::atomic<Clock::rep> since{0};
};

// One request: the body read so far.
struct Request {
  std::string body;
  // Once set it stays set for the request, and the body is no longer kept.
  bool tooLarge = false;
};

}  // namespace

// State shared by the library's callbacks, which get it as cls, the reaper thread and Drain. It
// must keep its address while a daemon runs, hence the unique_ptr around it.
struct Server::Impl {
  // Not owned; the caller keeps it alive longer than the server.
  tsa::Service* service = nullptr;
  ServerOptions options;
  std::vector<MHD_Daemon*> daemons;
  std::vector<std::string> urls;
  // Guards connections, and also keeps a listed Connection from being deleted while the reaper
  // looks at it.
  std::mutex mu;
  std::set<Connection*> connections;
  // Raised on a request's first callback and lowered in onCompleted; Drain waits for it to reach
  // 0.
  std::atomic<int> inFlight{0};
  std::atomic<bool> stopping{false};
  std::mutex reaperMu;
  std::condition_variable reaperWake;
  std::thread reaper;

  // Joins the reaper, then stops the daemons, whose closing callbacks still use mu and
  // connections; the members go only after that. It also cleans up when Start fails halfway, with
  // no reaper yet.
  ~Impl() {
    {
      // Setting the flag under the lock keeps it from falling between the reaper's test and its
      // wait, where the wake-up would be lost and the join would take up to 250 ms longer.
      std::lock_guard lock(reaperMu);
      stopping = true;
    }
    reaperWake.notify_all();
    if (reaper.joinable()) reaper.join();
    for (MHD_Daemon* d : daemons) MHD_stop_daemon(d);
  }

  // Cuts the connections whose request has taken longer than the timeout:
  // a client that drips its headers or body is not waited for.
  void reap() {
    std::unique_lock wait(reaperMu);
    while (!stopping) {
      reaperWake.wait_for(wait, std::chrono::milliseconds(250));
      // With a timeout of 30 s, a request begun at 100 s is overdue once the clock passes 130 s,
      // and is cut at the next round, about 250 ms later at most.
      const auto limit = (Clock::now() - options.Timeout).time_since_epoch().count();
      std::lock_guard lock(mu);
      for (Connection* c : connections)
        if (c->since.load() < limit) CutConnection(c->fd);
    }
  }
};

namespace {

MHD_Result send(MHD_Connection* conn, const tsa::Reply& reply, bool head) {
  // The bytes are copied because the reply is a temporary in the callers and is gone before the
  // library has sent them.
  MHD_Response* resp = MHD_create_response_from_buffer(
      head ? 0 : reply.Body.size(), const_cast<char*>(reply.Body.data()), MHD_RESPMEM_MUST_COPY);
  if (resp == nullptr) return MHD_NO;
  MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, reply.ContentType.c_str());
  MHD_add_response_header(resp, "Cache-Control", "no-store");
  MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
  if (!reply.Allow.empty())
    MHD_add_response_header(resp, MHD_HTTP_HEADER_ALLOW, reply.Allow.c_str());
  const MHD_Result r = MHD_queue_response(conn, static_cast<unsigned>(reply.Status), resp);
  // Drops only this function's reference; a queued response holds its own until it is sent.
  MHD_destroy_response(resp);
  return r;
}

// The library calls this repeatedly for one request: first with *state null, then once per piece
// of body, and last with *uploadSize 0, when the reply is made. Several threads may be in here at
// once, each with its own Request.
MHD_Result onRequest(void* cls, MHD_Connection* conn, const char* url, const char* method,
                     const char* /*version*/, const char* upload, size_t* uploadSize,
                     void** state) {
  auto* impl = static_cast<Server::Impl*>(cls);
  auto* req = static_cast<Request*>(*state);
  if (req == nullptr) {
    req = new Request;
    *state = req;
    ++impl->inFlight;
    // A declared length over the cap is refused before any of it is read.
    const char* length =
        MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // The length test comes first so that a huge number never reaches the conversion. It counts
    // characters, so "0000000012" is refused too, though its value is 12.
    if (length != nullptr && std::strlen(length) > 0 &&
        (std::strlen(length) > 9 || std::strtoull(length, nullptr, 10) > tsa::kMaxBody)) {
      req->tooLarge = true;
      return send(conn, impl->service->Handle(method, url, {}, true, {}), false);
    }
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    // A body without a declared length that outgrows the cap is read to its
    // end unkept (the request's deadline bounds that), then refused.
    if (req->tooLarge || req->body.size() + *uploadSize > tsa::kMaxBody) {
      req->tooLarge = true;
      req->body.clear();
    } else {
      req->body.append(upload, *uploadSize);
    }
    *uploadSize = 0;
    // The zero in *uploadSize tells the library the piece was taken; otherwise it would offer the
    // same bytes again.
    return MHD_YES;
  }
  if (req->tooLarge) return send(conn, impl->service->Handle(method, url, {}, true, {}), false);
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const std::string client = info != nullptr ? AddressText(info->client_addr) : std::string();
  const std::string_view m(method);
  // HEAD is handled as GET, and only the body is left out of the answer.
  return send(conn, impl->service->Handle(m == "HEAD" ? "GET" : m, url, req->body, false, client),
              m == "HEAD");
}

// Runs when a request ends, whether answered or broken off, so the Request is freed here and not
// where the reply is queued.
void onCompleted(void* cls, MHD_Connection* conn, void** state,
                 MHD_RequestTerminationCode /*why*/) {
  auto* impl = static_cast<Server::Impl*>(cls);
  if (auto* req = static_cast<Request*>(*state); req != nullptr) {
    delete req;
    *state = nullptr;
    --impl->inFlight;
  }
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  // Restarts the time for a kept-open connection, so its next request gets the full timeout; idle
  // time before that request counts towards it.
  if (info != nullptr && info->socket_context != nullptr)
    static_cast<Connection*>(info->socket_context)
        ->since.store(Clock::now().time_since_epoch().count());
}

void onConnection(void* cls, MHD_Connection* conn, void** socketContext,
                  MHD_ConnectionNotificationCode code) {
  auto* impl = static_cast<Server::Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* c = new Connection;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
    c->fd = info != nullptr ? info->connect_fd : -1;
    // Set before the connection is listed: a since still at 0 would look long overdue to the
    // reaper.
    c->since.store(Clock::now().time_since_epoch().count());
    *socketContext = c;
    std::lock_guard lock(impl->mu);
    impl->connections.insert(c);
    return;
  }
  auto* c = static_cast<Connection*>(*socketContext);
  if (c == nullptr) return;
  {
    // Taken off the list before it is deleted, so the reaper cannot reach freed memory.
    std::lock_guard lock(impl->mu);
    impl->connections.erase(c);
  }
  delete c;
  *socketContext = nullptr;
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
Server::~Server() = default;

// Starts one daemon per listen address, all sharing one Impl. If a later address fails, returning
// destroys impl, which stops the daemons already started.
errors::Result<std::unique_ptr<Server>> Server::Start(tsa::Service& service,
                                                      const ServerOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->service = &service;
  impl->options = options;
  const bool tls = !options.TLSCertPEM.empty();
  if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
    return errors::Fail(errors::Plain("this build of libmicrohttpd has no TLS"));
  // 0 asks for one thread per core; hardware_concurrency may itself return 0, hence the floor of
  // 1. Each address gets a pool of this size.
  unsigned threads = options.Threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (const std::string& listen : options.Listen) {
    auto addr = ResolveListen(listen);
    if (!addr) return errors::Fail(addr.error());
    // MHD_USE_ITC gives the library a channel to wake its own threads, which quiescing in Drain
    // relies on.
    unsigned flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    if (addr->IPv6) flags |= MHD_USE_IPv6;
    if (tls) flags |= MHD_USE_TLS;
    // The library's timeout measures inactivity, so a slow trickle of bytes keeps renewing it; the
    // reaper bounds the whole request instead.
    std::vector<MHD_OptionItem> items = {
        {MHD_OPTION_SOCK_ADDR, 0, addr->Storage},
        {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(threads), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(options.MaxConnections), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(options.Timeout.count()), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, 32 * 1024, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&onCompleted), impl.get()},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&onConnection), impl.get()},
        {MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024, nullptr},
    };
    if (tls) {
      // Points into impl->options, the copy that lives as long as the daemon, and not into the
      // caller's options.
      items.push_back(
          {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(impl->options.TLSCertPEM.c_str())});
      items.push_back(
          {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(impl->options.TLSKeyPEM.c_str())});
    }
    items.push_back({MHD_OPTION_END, 0, nullptr});
    MHD_Daemon* d = MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, impl.get(),
                                     MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
    if (d == nullptr) return errors::Fail(errors::Plain("cannot listen on " + listen));
    impl->daemons.push_back(d);
    // Asks for the port actually bound, so that listening on port 0 reports the one the system
    // chose.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
    // Cuts at the last colon, so "[::1]:8080" yields "[::1]"; ":8080" yields an empty host, shown
    // as 0.0.0.0.
    const std::string host = listen.substr(0, listen.rfind(':'));
    impl->urls.push_back(std::string(tls ? "https://" : "http://") +
                         (host.empty() ? "0.0.0.0" : host) + ":" +
                         std::to_string(info != nullptr ? info->port : 0));
  }
  // The raw pointer stays valid because moving the unique_ptr does not move the Impl.
  impl->reaper = std::thread([p = impl.get()] { p->reap(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

// Stops accepting new connections, then polls until the running requests are done or one timeout
// has passed. It leaves the daemons running; the destructor stops them.
void Server::Drain() {
  for (MHD_Daemon* d : impl_->daemons) MHD_quiesce_daemon(d);
  const auto until = Clock::now() + impl_->options.Timeout;
  while (impl_->inFlight.load() > 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::vector<std::string> Server::URLs() const {
  return impl_->urls;
}

}  // namespace sealwick::tsaserver
