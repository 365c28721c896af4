// Proposed subjects of photo e-mails and the split of a send into messages under a size limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moxel::mail {

// One message's share of the items: ascending positions in the caller's list.
using MailBatch = std::vector<std::size_t>;

// "1 Mar 2024": the UTC calendar day of the stored time.
std::string short_date(std::int64_t seconds);
std::string subject_from_dates(std::uint64_t count, const std::vector<std::int64_t>& times);
// Greedy, in order: an item joins the open batch while the estimated encoded sizes fit the limit.
std::vector<MailBatch> split_into_mail_batches(const std::vector<std::uint64_t>& sizes, std::uint64_t limit);
// "Trip (2 of 3)" when there are several messages; the subject itself otherwise.
std::string batch_subject(std::string_view subject, std::uint64_t i, std::uint64_t n);

}  // namespace moxel::mail
