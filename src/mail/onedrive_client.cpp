/*
 * Turns a user's consent into bearer tokens for Microsoft Graph and reads the account summary with
 * them. sign_in obtains a first token reply by polling, access_token obtains later ones from the
 * sealed refresh token, and both hand the reply to OneDriveInternals::save, which fills the cache
 * and rewrites the file. Callers ask access_token before their Graph work, so an expired token is
 * replaced without their notice. The cached token is shared between threads under token_mutex_,
 * which is released before file access or a request. Failures travel as text: the request helpers
 * put the HTTP status first and the reply body after it, and callers search that text to choose
 * their next step.
 */
#include "mail/onedrive_client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fmt/format.h>
#include <thread>

#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "mail/onedrive_requests.hpp"
#include "mail/percent_encoding.hpp"

namespace moxel::mail {

namespace {

using namespace std::chrono_literals;

// offline_access is what makes the identity platform send a refresh token; without it there would
// be nothing to seal, and the sign-in would end with the first access token.
constexpr std::string_view kScope = "Files.ReadWrite offline_access";
constexpr std::string_view kAgent = "Moxel/0.3.1 (+https://moxel.app)";
constexpr std::string_view kConnectFirst = "Connect OneDrive first.";

core::HttpLimits limits_of(std::chrono::milliseconds total) {
  core::HttpLimits limits;
  limits.total = total;
  return limits;
}

// Writes the sealed blob next to its final name and renames it over the earlier file, so that a
// failed write never leaves half a file behind; the temporary is private to the user.
core::Status write_token_file(const std::filesystem::path& file, std::string_view blob) {
  // The temporary is made in the target's own directory because rename replaces a file in one step
  // only within one file system. The attempt number in its name lets another name be tried when
  // one is taken.
  std::error_code made;
  std::filesystem::create_directories(file.parent_path(), made);
  if (made) return core::core_error_from_io(made);
  core::FreshFile temp = core::open_fresh_file(file.parent_path(), [](int attempt) {
    return ".onedrive-sign-in-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
  });
  if (!temp.ok()) return core::core_error_from_errno(temp.error);
  const int fd = temp.file.fd();
  ::fchmod(fd, 0600);
  int err = core::write_all(fd, blob);
  // The data is flushed to disk before the rename, so that after a power loss the final name does
  // not point at contents that were never written.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The close runs whatever happened before, but its error counts only when there is no earlier
  // one; the first failure is the one reported, and any failure skips the rename.
  if (const int closed = core::close_file(temp.file); err == 0) err = closed;
  if (err == 0 && ::rename(temp.path.c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    // `made` only takes up the error of the removal here; the caller gets the error of the write.
    std::filesystem::remove(temp.path, made);
    return core::core_error_from_errno(err);
  }
  return {};
}

// Waits `interval`, looking at the sign-in's stop every 200 ms; false when it was asked.
bool wait_unless_stopped(const OneDriveTiming& timing, const core::JobStops::Job& sign_in,
                         std::chrono::milliseconds interval) {
  // Sleeps in short naps so that a stop is noticed quickly: an interval of 500 ms becomes naps of
  // 200, 200 and 100 ms.
  const auto until = timing.now() + interval;
  while (timing.now() < until) {
    // A program that is ending will send no more requests.
    if (sign_in.stopped() || core::outside_transfers_ended()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - timing.now());
    // The cast to milliseconds cuts a rest below 1 ms down to zero, and a zero sleep would spin;
    // the floor of 1 ms prevents that.
    timing.sleep(std::min<std::chrono::milliseconds>(200ms, std::max(left, 1ms)));
  }
  // Looks once more, since a stop may have come during the last nap, when the loop ends without
  // another check.
  return !sign_in.stopped() && !core::outside_transfers_ended();
}

}  // namespace

OneDriveTiming OneDriveTiming::real() {
  // Expiry times and deadlines use the steady clock, which does not jump when the system time is
  // set. The wall clock serves only to name the folder of a link.
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
          [] { return std::chrono::system_clock::now(); }};
}

// Each kind of request has its own HTTP client because the time limit belongs to the client, not
// to the single request.
OneDriveClient::Requests::Requests(const OneDriveRequestLimits& limits)
    : token(std::string(kAgent), limits_of(limits.token)),
      graph(std::string(kAgent), limits_of(limits.graph)),
      upload(std::string(kAgent), limits_of(limits.upload)),
      cleanup(std::string(kAgent), limits_of(limits.cleanup)) {}

// Gives a shared null for a missing key or a value that is not an object, so lookups can be
// chained without checks between them. The reference otherwise points into `value`, which must
// outlive it.
const Json& json_member(const Json& value, std::string_view key) {
  static const Json kNull;
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::optional<std::string> json_text(const Json& value, std::string_view key) {
  const Json& member = json_member(value, key);
  if (!member.is_string()) return std::nullopt;
  return member.get<std::string>();
}

// Accepts whole numbers of zero or more. Parsed ones are held as unsigned; the inner branch admits
// those held as signed. A negative number, a fraction or digits inside a string give none, and the
// caller's default applies.
std::optional<std::uint64_t> json_count(const Json& value, std::string_view key) {
  const Json& member = json_member(value, key);
  if (!member.is_number_unsigned()) {
    if (member.is_number_integer() && member.get<std::int64_t>() >= 0) return member.get<std::uint64_t>();
    return std::nullopt;
  }
  return member.get<std::uint64_t>();
}

core::Result<Json> read_json_reply(const core::HttpResponse& reply) {
  // The last argument turns exceptions off: malformed text comes back as a discarded value, which
  // becomes an ordinary failure below.
  Json parsed = Json::parse(reply.body, nullptr, false);
  if (parsed.is_discarded())
    return onedrive_failure(reply.body.empty() ? "an empty reply" : "a reply that is not JSON");
  return parsed;
}

// Builds a form body in which names and values are encoded separately, so that an '&' or '='
// inside a token cannot split a pair.
core::Result<Json> post_token_form(const core::HttpClient& http, const std::string& address,
                                   const std::vector<std::pair<std::string, std::string>>& pairs) {
  core::HttpRequest request;
  request.method = "POST";
  request.url = address;
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  for (const auto& [name, value] : pairs) {
    if (!request.body.empty()) request.body += '&';
    request.body += percent_encode_url(name) + "=" + percent_encode_url(value);
  }
  auto reply = http.send(request);
  if (!reply) return onedrive_failure("Could not reach Microsoft: " + reply.error().detail());
  // The body stays in the failure text because sign_in and access_token look there for OAuth error
  // codes such as authorization_pending, which arrive with a 4xx status.
  if (reply->status >= 400) return onedrive_failure(std::to_string(reply->status) + ": " + reply->body);
  return read_json_reply(*reply);
}

core::Result<Json> graph_request(const core::HttpClient& http, std::string_view method, const std::string& address,
                                 const std::string& access_token, const std::optional<Json>& body) {
  core::HttpRequest request;
  request.method = std::string(method);
  request.url = address;
  request.headers.emplace_back("Authorization", "Bearer " + access_token);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->dump();
  }
  auto reply = http.send(request);
  if (!reply) return onedrive_failure("Could not reach OneDrive: " + reply.error().detail());
  // The status must stay at the front: account_info and the link job recognise a missing item by a
  // text that starts with "404".
  if (reply->status >= 400) return onedrive_failure(std::to_string(reply->status) + ": " + reply->body);
  auto parsed = read_json_reply(*reply);
  // An accepted request may have no JSON to return, as with a DELETE, so an unreadable body gives
  // a null value instead of a failure. Callers that need a member find it absent and report that
  // themselves.
  return parsed ? std::move(*parsed) : Json();
}

// Encodes segment by segment because encoding the whole path would also change the slashes that
// separate folders. For example "/docs//a.txt/" becomes "docs/a.txt".
std::string encode_drive_path(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (segment.empty()) continue;
    if (!out.empty()) out += '/';
    out += percent_encode_url(segment);
  }
  return out;
}

std::optional<std::string> path_under_root(std::string_view root, std::string_view file) {
  // The root is the local synced folder, compared as its exact text; the part below it names a
  // drive item and is left to OneDrive, whose own paths are blind to case.
  while (root.ends_with('/')) root.remove_suffix(1);
  if (root.empty()) return std::nullopt;
  const auto below = core::path_within(root, file);
  if (!below || below->empty()) return std::nullopt;
  return std::string(*below);
}

std::string link_folder_name(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  if (seconds < 0) seconds = 0;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The time is written with dots because OneDrive does not allow a colon in a name. The struct tm
  // counts years from 1900 and months from 0, so the epoch, with 70 and 0, gives "Moxel 1970-01-01
  // 00.00.00".
  return fmt::format("Moxel {:04}-{:02}-{:02} {:02}.{:02}.{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// requests_ reads the limits from the member timing_, since the parameter has been moved from by
// then. This relies on timing_ being declared before requests_ in the class.
OneDriveClient::OneDriveClient(std::filesystem::path data_dir, OneDriveSettings settings, TokenSeal seal,
                               OneDriveTiming timing)
    : data_dir_(std::move(data_dir)),
      settings_(std::move(settings)),
      seal_(std::move(seal)),
      timing_(std::move(timing)),
      requests_(std::make_unique<Requests>(timing_.limits)) {}

// Defined here because the header only declares Requests, and the unique_ptr needs the complete
// type to delete it.
OneDriveClient::~OneDriveClient() = default;

bool OneDriveClient::connected() const {
  struct stat info {};
  // lstat does not follow links, so a symbolic link under the token's name counts as not
  // connected.
  return ::lstat(token_file().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void OneDriveClient::forget() {
  std::error_code ignored;
  std::filesystem::remove(token_file(), ignored);
  core::MutexLock lock(token_mutex_);
  token_.reset();
}

// The token reply: the access token cached, a new refresh token sealed into the file.
struct OneDriveInternals {
  // Common end of both token paths, a friend of the client so that it can reach the seal and the
  // cache. A reply without a refresh token leaves the stored file as it is, and a failed write is
  // only logged, since the access token in hand still works.
  static core::Result<std::string> save(OneDriveClient& client, const Json& reply) {
    auto access = json_text(reply, "access_token");
    if (!access) return onedrive_failure("Microsoft sent no access token.");
    if (auto refresh = json_text(reply, "refresh_token")) {
      // A token that cannot be sealed is not kept: OneDrive then works until the access token ends.
      if (client.seal_.seal) {
        if (auto sealed = client.seal_.seal(*refresh))
          core::log_if_failed(write_token_file(client.token_file(), *sealed), "[onedrive] keeping the sign-in");
      }
    }
    // The token is treated as expired 120 seconds early, so that one handed out near its end still
    // lasts for a request. A lifetime of 3600 gives 3480 seconds in the cache. Below 120 the
    // expiry is now: this caller gets the token, but the next call redeems again. The test also
    // keeps the unsigned subtraction from wrapping.
    const std::uint64_t lifetime = json_count(reply, "expires_in").value_or(3000);
    const auto now = client.timing_.now();
    const auto expiry = lifetime < 120 ? now : now + std::chrono::seconds(lifetime - 120);
    core::MutexLock lock(client.token_mutex_);
    client.token_ = OneDriveClient::CachedToken{*access, expiry};
    return *access;
  }
};

// Asks for a device code, shows the user its short counterpart, then polls the token address until
// the user has answered on the web page. It blocks its thread, and both callbacks run on that
// thread before the first poll.
core::Status OneDriveClient::sign_in(const std::function<void(const std::string&, const std::string&)>& show_code,
                                     const std::function<void(const std::string&)>& open_page) {
  // Registered before the first request, so that stop_sign_in reaches this call from its start;
  // the waits below look at it.
  const core::JobStops::Job job(sign_in_stops_);
  const std::string authority = settings_.identity;
  MOXEL_ASSIGN_OR_RETURN(Json reply,
                         post_token_form(requests_->token, core::service_url(authority, "/devicecode"),
                                         {{"client_id", settings_.client_id}, {"scope", std::string(kScope)}}));
  auto user_code = json_text(reply, "user_code");
  if (!user_code) return onedrive_failure("Microsoft sent no sign-in code.");
  const std::string page = json_text(reply, "verification_uri").value_or(settings_.login_page);
  auto device_code = json_text(reply, "device_code");
  if (!device_code) return onedrive_failure("Microsoft sent no sign-in code.");
  std::uint64_t interval = json_count(reply, "interval").value_or(5);
  // An interval of zero would poll without a pause.
  if (interval == 0) interval = 1;
  const std::uint64_t lifetime = json_count(reply, "expires_in").value_or(900);
  const auto deadline = timing_.now() + std::chrono::seconds(lifetime);
  if (show_code) show_code(*user_code, page);
  if (open_page) open_page(page);
  const std::string token_address = core::service_url(authority, "/token");
  for (;;) {
    // Checked before the wait, so the last poll may fall up to one interval after this look. With
    // an interval of 5 and a lifetime of 900, the check at 895 seconds still allows a poll at
    // about 900.
    if (timing_.now() >= deadline) return onedrive_failure("The code ran out of time. Try again.");
    if (!wait_unless_stopped(timing_, job, std::chrono::seconds(interval))) return onedrive_failure("Sign-in stopped.");
    auto answer = post_token_form(requests_->token, token_address,
                                  {{"client_id", settings_.client_id},
                                   {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                   {"device_code", *device_code}});
    if (answer) {
      auto saved = OneDriveInternals::save(*this, *answer);
      if (!saved) return saved.error();
      return {};
    }
    // While the user has not finished, the server answers with an error, so a failure is the
    // normal case here and its code decides. A text with none of these codes, a lost connection
    // included, ends the sign-in.
    const std::string& text = answer.error().detail();
    if (text.find("authorization_pending") != std::string::npos) continue;
    // The server asks for a longer pause, and it stays longer for the rest of this sign-in.
    if (text.find("slow_down") != std::string::npos) {
      interval += 5;
      continue;
    }
    if (text.find("authorization_declined") != std::string::npos) return onedrive_failure("The sign-in was declined.");
    if (text.find("expired_token") != std::string::npos)
      return onedrive_failure("The code ran out of time. Try again.");
    return std::move(answer).error();
  }
}

// Tries the cache first, then opens the sealed file and redeems the refresh token. The inner block
// ends the lock before the slow part, so other threads are not held up by disk or network.
core::Result<std::string> OneDriveClient::access_token() {
  {
    core::MutexLock lock(token_mutex_);
    if (token_ && token_->expiry > timing_.now()) return token_->access_token;
  }
  // A file that does not open (damaged, sealed under another key, the secret store locked) is
  // kept as it is: the sign-in stays until the user disconnects, or Microsoft refuses the token.
  auto blob = core::read_file_bytes(token_file());
  if (!blob) return onedrive_failure(std::string(kConnectFirst));
  auto refresh = seal_.open ? seal_.open(*blob) : core::Result<std::string>(onedrive_failure("no seal"));
  if (!refresh || refresh->empty() || !core::is_valid_utf8(*refresh))
    return onedrive_failure(std::string(kConnectFirst));
  auto reply = post_token_form(requests_->token, core::service_url(settings_.identity, "/token"),
                               {{"client_id", settings_.client_id},
                                {"grant_type", "refresh_token"},
                                {"refresh_token", *refresh},
                                {"scope", std::string(kScope)}});
  if (!reply) {
    // Only invalid_grant means that the refresh token itself is refused, so only then is the
    // sign-in dropped. A timeout or a 503 keeps the file, and a later call can try again.
    if (reply.error().detail().find("invalid_grant") != std::string::npos) {
      forget();
      return onedrive_failure(std::string(kConnectFirst));
    }
    return std::move(reply).error();
  }
  return OneDriveInternals::save(*this, *reply);
}

core::Result<OneDriveAccountInfo> OneDriveClient::account_info() {
  MOXEL_ASSIGN_OR_RETURN(const std::string token, access_token());
  MOXEL_ASSIGN_OR_RETURN(Json drive, graph_request(requests_->graph, "GET",
                                                   core::service_url(settings_.graph, "/me/drive?$select=owner,quota"),
                                                   token, std::nullopt));
  Json folder;
  auto shared = graph_request(requests_->graph, "GET",
                              core::service_url(settings_.graph, "/me/drive/root:/" + encode_drive_path(kSharedFolder) +
                                                                     "?$select=size,folder"),
                              token, std::nullopt);
  if (shared) {
    folder = std::move(*shared);
  } else if (!shared.error().detail().starts_with("404")) {
    return std::move(shared).error();
  }
  const Json& user = json_member(json_member(drive, "owner"), "user");
  const Json& quota = json_member(drive, "quota");
  OneDriveAccountInfo info;
  info.name = json_text(user, "displayName").value_or("");
  info.email = json_text(user, "email").value_or("");
  info.used = json_count(quota, "used").value_or(0);
  info.total = json_count(quota, "total").value_or(0);
  info.shared_items = json_count(json_member(folder, "folder"), "childCount").value_or(0);
  info.shared_bytes = json_count(folder, "size").value_or(0);
  return info;
}

}  // namespace moxel::mail
