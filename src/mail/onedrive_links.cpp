// View-only links: a file already in a local OneDrive folder is linked where it lies; otherwise the
// files are uploaded into "Moxel shared" (small ones in one request, larger ones through an upload
// session in 10 MiB chunks) and the link is made on the file or on the new folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/files.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "mail/onedrive_client.hpp"
#include "mail/onedrive_requests.hpp"
#include "mail/percent_encoding.hpp"

namespace moxel::mail {

namespace {

// Counts the first try as well: four sends with three pauses between them.
constexpr int kAttempts = 4;
// Also a signal inside this file: link_several compares a failure's detail with this exact text to
// tell a stop from other failures, so a stop must be reported without a prefix.
constexpr std::string_view kStopped = "Stopped.";

std::string file_error_text(const std::string& name, const std::string& description) {
  return name + ": " + description;
}

// The strerror text, read in a way that is safe beside the other threads.
std::string os_description(int error_number) { return std::generic_category().message(error_number); }

// Running totals of one job. `finished` holds the bytes of files already sent, and emit adds the
// current file's share on top without storing it. `report` points at the caller's function and is
// valid only while the job runs.
struct Progress {
  std::uint64_t total = 0;
  std::uint64_t finished = 0;
  std::chrono::steady_clock::time_point start;
  const std::function<void(const ShareProgressReport&)>* report = nullptr;
  const OneDriveTiming* timing = nullptr;

  void emit(std::string phase, std::string file, std::uint64_t current) const {
    if (!report || !*report) return;
    ShareProgressReport r{std::move(phase), std::move(file), finished + current, total, 0};
    // The floor of a millisecond keeps the first report, made at almost zero elapsed time, from
    // dividing by zero. The rate is in megabytes per second over the whole job: 8,000,000 bytes
    // after 4 seconds give 2.0.
    const double seconds = std::max(0.001, std::chrono::duration<double>(timing->now() - start).count());
    r.mbps = static_cast<double>(r.done) / 1'000'000.0 / seconds;
    (*report)(r);
  }
};

// Carries out one create_link call. It holds references to the client's parts and to the stop, so
// it must not outlive that call, and its totals are never reset, so one object serves one run.
class LinkJob {
 public:
  LinkJob(OneDriveClient& client, const OneDriveClient::Requests& requests, const OneDriveSettings& settings,
          const OneDriveTiming& timing, const core::JobStops::Job& stop)
      : client_(client), requests_(requests), settings_(settings), timing_(timing), stop_(stop) {}

  core::Result<std::string> run(const std::vector<std::filesystem::path>& files,
                                const std::vector<std::filesystem::path>& roots,
                                const std::function<void(const ShareProgressReport&)>& report) {
    if (files.empty()) return onedrive_failure("Nothing to link.");
    if (files.size() > kMostFilesPerLink)
      return onedrive_failure("A link takes up to " + std::to_string(kMostFilesPerLink) + " at a time. Pick fewer.");
    progress_.report = &report;
    progress_.timing = &timing_;
    progress_.start = timing_.now();
    for (const auto& file : files) {
      std::error_code failed;
      const auto size = std::filesystem::file_size(file, failed);
      // A file whose size cannot be read adds nothing to the total; if it has to be uploaded,
      // upload asks again and reports the error with its name.
      if (!failed) progress_.total += size;
    }
    // Asked for before any file is touched, so that a user who is not connected learns it at once.
    MOXEL_ASSIGN_OR_RETURN(const std::string token, client_.access_token());
    if (files.size() == 1) return link_one(files.front(), roots, token);
    return link_several(files);
  }

 private:
  std::string graph(std::string_view path) const { return core::service_url(settings_.graph, path); }

  // Tries the local roots in order. With the root "/data/OneDrive", the file
  // "/data/OneDrive/a/b.txt" is looked up in the drive as "a/b.txt". An item the drive does not
  // know moves on to the next root and at last to an upload, but another failure ends the job
  // instead of uploading a second copy.
  core::Result<std::string> link_one(const std::filesystem::path& file, const std::vector<std::filesystem::path>& roots,
                                     const std::string& token) {
    progress_.emit("looking", name_of(file), 0);
    for (const auto& root : roots) {
      auto relative = path_under_root(root.string(), file.string());
      if (!relative) continue;
      MOXEL_ASSIGN_OR_RETURN(std::optional<std::string> id, find_drive_item_id(token, *relative));
      if (id) return create_view_link(*id);
    }
    MOXEL_ASSIGN_OR_RETURN(const std::string id, upload(file, std::string(kSharedFolder)));
    progress_.emit("linking", "", 0);
    return create_view_link(id);
  }

  // Uploads everything into one folder named after the current time, then links that folder. No
  // request here creates the folder: the uploads name it in their paths, and its id is asked for
  // once they are done.
  core::Result<std::string> link_several(const std::vector<std::filesystem::path>& files) {
    const std::string folder = std::string(kSharedFolder) + "/" + link_folder_name(timing_.wall());
    for (const auto& file : files) {
      auto uploaded = upload(file, folder);
      if (uploaded) continue;
      if (uploaded.error().detail() == kStopped) {
        // A stopped job leaves nothing half made behind: its new folder goes, whatever is in it.
        if (auto token = client_.access_token()) {
          // The outer test is for a failed lookup, the inner one for a folder that does not exist,
          // as when the stop came before the first upload. Cleaning up is best effort: whatever
          // happens here, the caller is told that the job stopped.
          if (auto id = find_drive_item_id(*token, folder); id && *id)
            core::log_if_failed(
                graph_request(requests_.graph, "DELETE", graph("/me/drive/items/" + percent_encode_url(**id)), *token,
                              std::nullopt),
                "[onedrive] removing the folder of a stopped upload");
        }
        return onedrive_failure(std::string(kStopped));
      }
      return std::move(uploaded).error();
    }
    progress_.emit("linking", "", 0);
    // A long series of uploads can outlast the token fetched at the start, so it is asked for
    // again; while the cached one is valid this costs no request.
    MOXEL_ASSIGN_OR_RETURN(const std::string token, client_.access_token());
    MOXEL_ASSIGN_OR_RETURN(
        Json reply,
        graph_request(requests_.graph, "GET", graph("/me/drive/root:/" + encode_drive_path(folder) + "?$select=id"),
                      token, std::nullopt));
    auto id = json_text(reply, "id");
    if (!id) return onedrive_failure("OneDrive did not say where the folder went.");
    return create_view_link(*id);
  }

  static std::string name_of(const std::filesystem::path& file) {
    // A file name on disk may hold any bytes, while reports and drive names need valid text. Only
    // the shown and uploaded name is changed; the file is still opened by its own path.
    return core::to_valid_utf8(file.filename().string());
  }

  // Keeps three outcomes apart: an id, an empty optional when the drive has no such item, and an
  // error when the question itself failed. A reply that carries no id also counts as no item.
  core::Result<std::optional<std::string>> find_drive_item_id(const std::string& token, const std::string& path) {
    auto reply =
        graph_request(requests_.graph, "GET", graph("/me/drive/root:/" + encode_drive_path(path) + "?$select=id,size"),
                      token, std::nullopt);
    if (!reply) {
      if (reply.error().detail().starts_with("404")) return std::optional<std::string>();
      return std::move(reply).error();
    }
    return json_text(*reply, "id");
  }

  core::Result<std::string> create_view_link(const std::string& id) {
    MOXEL_ASSIGN_OR_RETURN(const std::string token, client_.access_token());
    // In Graph's terms, anyone who has the link can open it without signing in, and can view but
    // not edit.
    const Json body = {{"scope", "anonymous"}, {"type", "view"}};
    MOXEL_ASSIGN_OR_RETURN(
        Json reply, graph_request(requests_.graph, "POST",
                                  graph("/me/drive/items/" + percent_encode_url(id) + "/createLink"), token, body));
    auto url = json_text(json_member(reply, "link"), "webUrl");
    if (!url) return onedrive_failure("OneDrive sent no link.");
    return *url;
  }

  // Sends file bytes: client errors end at once, server errors, 429 and transport failures are
  // tried again after 2, 4 and 6 seconds. The session address carries its own authorisation, so
  // it never appears in a failure text (the HTTP client's descriptions name the host only).
  core::Result<Json> send_bytes(const core::HttpRequest& request, const std::string& name) {
    auto sending_failure = [&name](const std::string& description) {
      return onedrive_failure("Sending " + name + ": " + description);
    };
    for (int attempt = 1;; ++attempt) {
      auto reply = requests_.upload.send(request);
      if (reply && reply->status < 400) {
        auto parsed = read_json_reply(*reply);
        // The bytes were accepted, so an unreadable body is not a reason to send them again. It
        // gives a null value, and the caller notices when it looks for the id.
        return parsed ? std::move(*parsed) : Json();
      }
      // A transport failure has no reply and passes this test, as do 429 and the 5xx statuses, and
      // goes on to the retry. Something like 403 would fail the same way again and ends here.
      if (reply && reply->status != 429 && reply->status < 500)
        return sending_failure(std::to_string(reply->status).append(" ").append(reply->body));
      // A stop is looked at between tries, so it prevents the next pause but does not cut short a
      // pause or a request under way. The failure text comes from the last try.
      if (attempt == kAttempts || stop_.stopped() || core::outside_transfers_ended()) {
        return sending_failure(reply ? std::to_string(reply->status).append(" ").append(reply->body)
                                     : reply.error().detail());
      }
      // The same request object is sent again unchanged, so a repeated chunk covers the same byte
      // range as before.
      timing_.sleep(std::chrono::seconds(2 * attempt));
    }
  }

  core::Result<std::string> upload(const std::filesystem::path& file, const std::string& drive_folder) {
    if (!file.has_filename()) return onedrive_failure("A file has no name.");
    // Small files are sent whole and a job of many of them would not notice a stop until its
    // end; each file's start is a place to stop too.
    if (stop_.stopped()) return onedrive_failure(std::string(kStopped));
    const std::string name = name_of(file);
    std::error_code failed;
    // This size chooses the way: 4,194,304 bytes (4 MiB) still go in one request, one byte more
    // opens a session. An empty file thus takes the simple way, which matters because a session
    // for it would send no chunk and get no id.
    const std::uint64_t size = std::filesystem::file_size(file, failed);
    if (failed) return onedrive_failure(file_error_text(name, failed.message()));
    const std::string item =
        graph("/me/drive/root:/" + encode_drive_path(drive_folder) + "/" + percent_encode_url(name));
    progress_.emit("uploading", name, 0);
    if (size <= kSimpleUploadLimit) return upload_small(file, name, item);
    return upload_in_session(file, name, item, size);
  }

  core::Result<std::string> upload_small(const std::filesystem::path& file, const std::string& name,
                                         const std::string& item) {
    // The library's file, opened as its other readers open it: a link put at its name is not sent.
    auto opened = core::open_library_file(file);
    auto bytes = opened ? core::read_open_file(*opened) : core::Result<std::string>(opened.error());
    if (!bytes) return onedrive_failure(file_error_text(name, bytes.error().detail()));
    MOXEL_ASSIGN_OR_RETURN(const std::string token, client_.access_token());
    core::HttpRequest request;
    request.method = "PUT";
    request.url = item + ":/content";
    request.headers.emplace_back("Authorization", "Bearer " + token);
    // No content type: an empty header keeps the HTTP client from naming its form type for a body.
    request.headers.emplace_back("Content-Type", "");
    request.body = std::move(*bytes);
    // Taken from the bytes read, not from the earlier measurement, so progress counts what was
    // sent even if the file changed in between. It is read before send_bytes so that only a
    // successful send is added.
    const std::uint64_t size = request.body.size();
    MOXEL_ASSIGN_OR_RETURN(Json reply, send_bytes(request, name));
    progress_.finished += size;
    progress_.emit("uploading", name, 0);
    auto id = json_text(reply, "id");
    if (!id) return onedrive_failure("OneDrive did not say where " + name + " went.");
    return *id;
  }

  // Opens an upload session and sends the file in order, one chunk at a time. The session address
  // authorises the chunks by itself, so they carry no bearer token, and a long upload does not
  // depend on the access token's lifetime.
  core::Result<std::string> upload_in_session(const std::filesystem::path& file, const std::string& name,
                                              const std::string& item, std::uint64_t size) {
    MOXEL_ASSIGN_OR_RETURN(const std::string token, client_.access_token());
    // If the name is taken, OneDrive stores the new file under another one. The id in the final
    // reply is therefore what identifies it, not the name sent.
    const Json body = {{"item", {{"@microsoft.graph.conflictBehavior", "rename"}}}};
    MOXEL_ASSIGN_OR_RETURN(Json session,
                           graph_request(requests_.graph, "POST", item + ":/createUploadSession", token, body));
    auto session_url = json_text(session, "uploadUrl");
    if (!session_url) return onedrive_failure("OneDrive gave no place to send the file.");
    auto opened = core::open_library_file(file);
    if (!opened) return onedrive_failure(file_error_text(name, opened.error().detail()));
    const int fd = opened->fd();
    Json last;
    std::uint64_t offset = 0;
    while (offset < size) {
      // Looked at before each chunk, so a stop waits for the chunk under way. The session is then
      // deleted, with a separate client and its own time limit, and a failure to do so is only
      // logged.
      if (stop_.stopped()) {
        core::HttpRequest cancel;
        cancel.method = "DELETE";
        cancel.url = *session_url;
        core::log_if_failed(requests_.cleanup.send(cancel), "[onedrive] ending a stopped upload session");
        return onedrive_failure(std::string(kStopped));
      }
      // Graph wants every chunk but the last to be a multiple of 320 KiB, and 10 MiB is 32 times
      // that. A file of 26,214,400 bytes goes as 0-10485759, 10485760-20971519 and
      // 20971520-26214399; the end of a range is inclusive, hence the -1 below.
      const std::uint64_t n = std::min(size - offset, kUploadChunk);
      std::string chunk(n, '\0');
      std::size_t got = 0;
      while (got < n) {
        // pread may return less than asked for, so the loop goes on until the chunk is full.
        // Reading at an explicit position keeps the bytes in step with the range announced in the
        // header.
        const ssize_t r = ::pread(fd, chunk.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return onedrive_failure(file_error_text(name, os_description(errno)));
        // The total size was fixed at the start and stands in each range, so a file that ends
        // early cannot be completed. If it grows instead, only the first `size` bytes are sent.
        if (r == 0) return onedrive_failure(file_error_text(name, "the file got shorter while it was sent"));
        got += static_cast<std::size_t>(r);
      }
      core::HttpRequest put;
      put.method = "PUT";
      put.url = *session_url;
      put.headers.emplace_back("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                    std::to_string(offset + n - 1) + "/" + std::to_string(size));
      put.headers.emplace_back("Content-Type", "application/octet-stream");
      put.body = std::move(chunk);
      // Each reply replaces the one before; the reply to the final chunk describes the finished
      // item and holds its id. The offset moves on only after the chunk was accepted.
      MOXEL_ASSIGN_OR_RETURN(last, send_bytes(put, name));
      offset += n;
      progress_.emit("uploading", name, offset);
    }
    // Added only after the loop, since the reports inside it pass the offset as the current share
    // and would otherwise count these bytes twice.
    progress_.finished += size;
    auto id = json_text(last, "id");
    if (!id) return onedrive_failure("OneDrive did not say where " + name + " went.");
    return *id;
  }

  OneDriveClient& client_;
  const OneDriveClient::Requests& requests_;
  const OneDriveSettings& settings_;
  const OneDriveTiming& timing_;
  const core::JobStops::Job& stop_;
  Progress progress_;
};

}  // namespace

core::Result<std::string> OneDriveClient::create_link(const std::vector<std::filesystem::path>& files,
                                                      const std::vector<std::filesystem::path>& roots,
                                                      const std::function<void(const ShareProgressReport&)>& progress) {
  // Registers this call so that stop_links can reach it. It is declared before the job, which
  // keeps a reference to it, and so is destroyed after it.
  const core::JobStops::Job stop(link_stops_);
  LinkJob job(*this, *requests_, settings_, timing_, stop);
  return job.run(files, roots, progress);
}

}  // namespace moxel::mail
