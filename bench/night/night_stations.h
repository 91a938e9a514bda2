// The stations of a simulated night: each its own station database, holding one day of
// changes.
//
// A template station is seeded once with the reference seed's row mix, scaled down to what a
// workshop changes in a day (main site only, a dozen work orders with their details, some
// customers, stock, sales, orders, claims and visits; the standard libraries and the stock
// are sent in full by every upload anyway). Each station is a copy of that file with the
// station number changed in every table that has one (fwzh): station i is 370101 + i, the
// numbers the after-sales seed knows. Changing a row stamps its UpdateRQ, so every row is in
// the station's first window. Copies are made with SQLite itself, which is far quicker than
// seeding each station anew.
//
//   NightStations stations(1000);                 // in a temporary folder
//   stations.ConnectionString(i);                 // the embedded database of station i
#pragma once

#include <string>
#include <vector>

#include "common/test_support.h"

namespace bench::night {

class NightStations {
 public:
  explicit NightStations(int count);

  int count() const { return count_; }
  static std::string Number(int i) { return std::to_string(370101 + i); }
  // The program folder of station i (its configure.ini) and its database folder.
  std::string Folder(int i) const;
  std::string ConnectionString(int i) const;
  // Rows of the template station (a day of changes), over all its tables.
  long long template_rows() const { return template_rows_; }
  double seconds() const { return seconds_; }

 private:
  // Station i: a copy of the template database `file` renumbered in `tables`.
  void MakeStation(const std::string& file, const std::string& file_name,
                   const std::vector<std::string>& tables, int i) const;

  common::testing::TempDir dir_;
  int count_ = 0;
  long long template_rows_ = 0;
  double seconds_ = 0;
};

}  // namespace bench::night
