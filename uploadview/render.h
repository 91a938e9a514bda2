// The pages and JSON documents of the status program, rendered on the server from a snapshot
// or a station's detail. Every value from a database is escaped (HTML) or encoded (JSON); the
// pages need no script and link to their sorted and filtered variants with ?sort= and ?state=.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "uploadview/station_status.h"
#include "uploadview/status_reader.h"

namespace uploadview {

// "&", "<", ">", '"' and "'" as character references.
std::string HtmlEscape(std::string_view text);

// The station list: `rows` are the selected rows of `snapshot` (judged at `now`), `all` every
// row (for the counts per state).
struct ListPage {
  const Snapshot* snapshot = nullptr;
  const std::vector<StationRow>* all = nullptr;
  std::vector<const StationRow*> rows;
  ListQuery query;
  common::LocalTime now;
};

std::string RenderListHtml(const ListPage& page);
std::string RenderListJson(const ListPage& page);

std::string RenderStationHtml(const StationDetail& detail, const std::string& published_version,
                              const common::LocalTime& now);
std::string RenderStationJson(const StationDetail& detail, const common::LocalTime& now);

// A small page for errors (404, 400): title and text, both escaped.
std::string RenderMessageHtml(std::string_view title, std::string_view text);

}  // namespace uploadview
