/*
 * Tests the renderers with a row full of markup and quotes. No raw tag may reach either HTML page,
 * the sort and filter links must have the expected hrefs, and the JSON must parse back with the
 * same values, invalid UTF-8 included.
 */
#include "uploadview/render.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace uploadview {
namespace {

const common::LocalTime kNow{2026, 12, 13, 12, 0, 0, 0};

// Every text field holds characters that HtmlEscape must rewrite. first_run is a valid stamp and
// shows formatted, while latest_run is not and shows as raw text.
StationRow Hostile() {
  StationRow r;
  r.fwzh = "370101";
  r.fc = "01";
  r.name = "<script>alert('x')</script>&\"站\"";
  r.version = "1.11<b>";
  r.run_day = "20261213";
  r.first_run = "20261213080000";
  r.latest_run = "<i>";
  r.state = UploadState::kLate;
  return r;
}

TEST(UploadViewRender, EscapesEveryDatabaseValueInHtml) {
  Snapshot s;
  s.taken_at = kNow;
  s.rows = {Hostile()};
  s.published_version = "\"><img src=x>";
  s.error = "<err>";
  // rows points into s.rows, so s must outlive page. The default ListQuery sorts by station number
  // with no filter.
  ListPage page{&s, &s.rows, {&s.rows[0]}, {}, kNow};
  const std::string html = RenderListHtml(page);
  // "'x'" checks that single quotes are escaped too, not only tags.
  for (const char* raw : {"<script>", "<b>", "<i>", "<img", "<err>", "'x'"}) {
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  }
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;站&quot;"),
            std::string::npos);
  EXPECT_NE(html.find("&lt;err&gt;"), std::string::npos);

  StationDetail d;
  d.fwzh = "370101";
  d.branches = {Hostile()};
  d.uploads = {{"01", "<wjm>", "2026-12-13 11:00:00", "1", "", "<v>"}};
  // The second table has an error, so it takes the colspan path. The first has a count for branch
  // 01 only.
  d.central = {{"T_WTS", "委托书", {{"01", 7}}, ""}, {"T_XS", "销售表", {}, "<no table>"}};
  const std::string page_html = RenderStationHtml(d, "", kNow);
  for (const char* raw : {"<script>", "<wjm>", "<v>", "<no table>"}) {
    EXPECT_EQ(page_html.find(raw), std::string::npos) << raw;
  }
}

TEST(UploadViewRender, SortLinksToggleAndKeepTheFilter) {
  Snapshot s;
  s.taken_at = kNow;
  s.rows = {Hostile()};
  // The page is sorted by lag and filtered to late, so every link must carry one or both settings.
  ListPage page{&s, &s.rows, {&s.rows[0]}, {"lag", UploadState::kLate}, kNow};
  const std::string html = RenderListHtml(page);
  // The sorted column links to its reverse order, the others to their own, all keep ?state=.
  EXPECT_NE(html.find("href=\"/?sort=-lag&amp;state=late\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/?sort=fwzh&amp;state=late\""), std::string::npos);
  // The filter links keep the order.
  EXPECT_NE(html.find("href=\"/?sort=lag&amp;state=failed\""), std::string::npos);
  // The "all" filter link keeps the sort and drops the state.
  EXPECT_NE(html.find("href=\"/?sort=lag\""), std::string::npos);
  EXPECT_NE(html.find("<a href=\"/stations/370101\">370101</a>"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(UploadViewRender, JsonCarriesTheSameValues) {
  Snapshot s;
  s.taken_at = kNow;
  s.rows = {Hostile()};
  s.rows[0].lag_seconds = 7200;
  // ran_today is set by hand here because Judge is not called, so the run fields are emitted.
  s.rows[0].ran_today = true;
  s.rows[0].request_flag = 1;
  s.rows[0].name += "\xff";  // not UTF-8: replaced, not an exception
  ListPage page{&s, &s.rows, {&s.rows[0]}, {}, kNow};
  const auto j = nlohmann::json::parse(RenderListJson(page));
  ASSERT_EQ(j["stations"].size(), 1u);
  const auto& r = j["stations"][0];
  EXPECT_EQ(r["state"], "late");
  EXPECT_EQ(r["state_text"], "滞后");
  EXPECT_EQ(r["lag_seconds"], 7200);
  // The valid first_run comes out formatted. The invalid latest_run stays raw, because JSON
  // encoding needs no HTML escaping.
  EXPECT_EQ(r["first_run_today"], "2026-12-13 08:00:00");
  EXPECT_EQ(r["latest_run_today"], "<i>");
  EXPECT_EQ(r["upload_request"], 1);
  EXPECT_TRUE(r["last_upload"].is_null());
  // The counts cover every state, and the absent ones are explicitly 0.
  EXPECT_EQ(j["counts"]["late"], 1);
  EXPECT_EQ(j["counts"]["ok"], 0);
}

}  // namespace
}  // namespace uploadview
