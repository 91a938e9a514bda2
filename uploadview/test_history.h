// Writes upload records into an after-sales database the way the upload writes them, for the
// status program's tests and benchmark: a completed upload (t_drjl), a station's daily run
// record (wxyyfwqrz), the upload request flag (fwzk) and the interval (t_fwzxx).
#pragma once

#include <string>

#include "common/clock.h"
#include "database/connection.h"

namespace uploadview::testing {

inline void AddUpload(db::Connection& con, const std::string& fwzh, const std::string& fc,
                      const common::LocalTime& scsj, const std::string& bbh = "1.11.0418.1") {
  common::LocalTime drsj = scsj;
  drsj.minute = (drsj.minute + 1) % 60;
  con.Execute(
      "insert t_drjl(fwzh,fc,wjm,wjdx,scsj,drbz,drsj,bbh) values(:fwzh,:fc,:wjm,0,:scsj,'1',"
      ":drsj,:bbh)",
      {{"fwzh", fwzh},
       {"fc", fc},
       {"wjm", common::FormatSqlDateTime(scsj)},
       {"scsj", scsj},
       {"drsj", drsj},
       {"bbh", bbh}});
}

// The station's record of day `rq` ("yyyyMMdd"); first and latest run "yyyyMMddhhmmss".
inline void SetRun(db::Connection& con, const std::string& fwzh, const std::string& rq,
                   const std::string& kqsj, const std::string& zjgxsj,
                   const std::string& bbh = "1.11.0418.1") {
  con.Execute("delete from wxyyfwqrz where fwzh=:fwzh and rq=:rq", {{"fwzh", fwzh}, {"rq", rq}});
  con.Execute(
      "insert into wxyyfwqrz (fwzh, rq, kqsj, zjgxsj, bbh) values (:fwzh, :rq, :kqsj, :zjgxsj, "
      ":bbh)",
      {{"fwzh", fwzh}, {"rq", rq}, {"kqsj", kqsj}, {"zjgxsj", zjgxsj}, {"bbh", bbh}});
}

inline void SetFlag(db::Connection& con, const std::string& fwzh, int flag) {
  con.Execute("update fwzk set wxdascbz=:f where fwzh=:fwzh", {{"f", flag}, {"fwzh", fwzh}});
}

inline void SetInterval(db::Connection& con, const std::string& fwzh, int minutes) {
  con.Execute("update t_fwzxx set sjsjjg=:m where fwzh=:fwzh", {{"m", minutes}, {"fwzh", fwzh}});
}

}  // namespace uploadview::testing
