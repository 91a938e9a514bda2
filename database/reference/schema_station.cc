// Tables and views of the repair database (station and central). Every business table starts
// with the station number fwzh and the branch code fc ("" for a station's main site), followed
// by its document key, and ends with UpdateRQ, the time of the row's last change, which the
// database keeps current.
#include "database/reference/schema_objects.h"

namespace db::reference::internal {
namespace {

// Statements are executed in the order of this array, so a table must come before any view that
// reads it. For example, v_2jzddmx joins T_DD_MX and T_PJ_KC, and both appear earlier. kRepairMask
// entries go into both the station and the central database; t_sql, tagged kCentralMask, goes into
// the central one only. CreateSchema installs an update stamp for each table whose statement
// contains "UpdateRQ". T_DJBH and t_sql lack that column, so they get none. The views mention
// UpdateRQ too but are skipped, because the view flag is checked first.
constexpr SchemaObject kRepairObjects[] = {
    // ---- Stations, parameters, products -------------------------------------------------
    // t_fwzxx also carries the upload request flag wxdascbz and the upload interval sjsjjg
    // (minutes) that the after-sales server reads as dez_ad.dbo.t_fwzxx from the central
    // repair database.
    {kRepairMask, "t_fwzxx", false, R"(create table t_fwzxx (
  fwzh varchar(10) not null, fc varchar(2) not null, fwzmc varchar(60), jc varchar(20),
  newfwzh varchar(10), oldfwzh varchar(10), fwzhtzrq varchar(8), dlbz int, pjmsbz int,
  lxr varchar(20), lxdh varchar(30), dz varchar(100), zt char(1), wxdascbz int, sjsjjg int,
  UpdateRQ datetime,
  primary key (fwzh, fc)))"},
    {kRepairMask, "t_cs", false, R"(create table t_cs (
  fwzh varchar(10) not null, fc varchar(2) not null, cs_dm varchar(20) not null,
  cs_mc varchar(50), cs_data varchar(200), UpdateRQ datetime,
  primary key (fwzh, fc, cs_dm)))"},
    {kRepairMask, "dm_cp", false, R"(create table dm_cp (
  fwzh varchar(10) not null, cp_dm varchar(20) not null, cp_mc varchar(50),
  ship varchar(200), shipwt varchar(200), UpdateRQ datetime,
  primary key (fwzh, cp_dm)))"},

    // ---- Operators, rights, login records, messages -------------------------------------
    {kRepairMask, "t_czy", false, R"(create table t_czy (
  fwzh varchar(10) not null, fc varchar(2) not null, czy_dm varchar(10) not null,
  czy_mc varchar(20), czy_mm varchar(120), lb varchar(10), zt char(1), bm varchar(30),
  jlrq datetime, UpdateRQ datetime,
  primary key (fwzh, fc, czy_dm)))"},
    {kRepairMask, "t_czyqx", false, R"(create table t_czyqx (
  fwzh varchar(10) not null, fc varchar(2) not null, czy_dm varchar(10) not null,
  gndm varchar(20) not null, qx char(1), UpdateRQ datetime,
  primary key (fwzh, fc, czy_dm, gndm)))"},
    {kRepairMask, "T_CZRZ", false, R"(create table T_CZRZ (
  fwzh varchar(10) not null, fc varchar(2) not null, czy_dm varchar(10) not null,
  czy_mc varchar(20), dlsj varchar(14) not null, tcsj varchar(14), jqm varchar(50),
  bbh varchar(20), zt char(1), UpdateRQ datetime,
  primary key (fwzh, czy_dm, dlsj)))"},
    {kRepairMask, "T_ZXXX", false, R"(create table T_ZXXX (
  bh varchar(10) not null, fwzh varchar(10), fc varchar(2), bt varchar(100), nr text,
  fbr varchar(20), fbsj datetime, zt char(1), UpdateRQ datetime,
  primary key (bh)))"},
    {kRepairMask, "T_TZGG", false, R"(create table T_TZGG (
  fwzh char(10) not null, bh char(10) not null, tzbh varchar(30), bt varchar(100),
  rq char(8), lb varchar(4), zt char(1), fbbm varchar(40), fbrmc char(20), lxr char(20),
  lxdh varchar(50), fl varchar(40), url1 varchar(80), url2 varchar(80), url3 varchar(80),
  url4 varchar(80), url5 varchar(80), memo varchar(600), UpdateRQ datetime,
  primary key (fwzh, bh)))"},
    {kRepairMask, "T_TZGG_MX", false, R"(create table T_TZGG_MX (
  fwzh char(10) not null, bh char(10) not null, FC char(2) not null, cksj varchar(19),
  ckrmc char(20), ckbz char(1), dwjc varchar(50), UpdateRQ datetime,
  primary key (fwzh, bh, FC)))"},

    // ---- Customers, vehicles, members, staff --------------------------------------------
    {kRepairMask, "T_KHXX", false, R"(create table T_KHXX (
  fwzh varchar(10) not null, fc varchar(2) not null, khh varchar(10) not null,
  khmc varchar(60), khlb varchar(10), lxr varchar(20), lxdh varchar(30), sj varchar(20),
  dz varchar(100), yb varchar(6), csrq varchar(8), khzy varchar(20), jf numeric(12,2),
  ye numeric(12,2), pxh int, bz varchar(200), UpdateRQ datetime,
  primary key (fwzh, fc, khh)))"},
    {kRepairMask, "T_CLXX", false, R"(create table T_CLXX (
  fwzh varchar(10) not null, fc varchar(2) not null, khh varchar(10) not null,
  cl_dm varchar(20) not null, cp_dm varchar(20), cphm varchar(20), vin varchar(30),
  fdjh varchar(30), cx varchar(30), ys varchar(20), gcrq varchar(8), lc int,
  xcbyrq varchar(8), cjzdj_encode varchar(60), UpdateRQ datetime,
  primary key (fwzh, fc, khh, cl_dm)))"},
    {kRepairMask, "T_CLXX_JF", false, R"(create table T_CLXX_JF (
  fwzh varchar(10) not null, fc varchar(2) not null, khh varchar(10) not null,
  cl_dm varchar(20) not null, wtsh varchar(10) not null, jf numeric(12,2), jfrq datetime,
  UpdateRQ datetime,
  primary key (fwzh, fc, khh, cl_dm, wtsh)))"},
    {kRepairMask, "T_HYXX", false, R"(create table T_HYXX (
  fwzh varchar(10) not null, fc varchar(2) not null, hyh varchar(20) not null,
  khh varchar(10), hydj varchar(10), rhrq datetime, jf numeric(12,2), ye numeric(12,2),
  zt char(1), UpdateRQ datetime,
  primary key (fwzh, fc, hyh)))"},
    {kRepairMask, "T_HYXX_HDJL", false, R"(create table T_HYXX_HDJL (
  fwzh varchar(10) not null, fc varchar(2) not null, hyh varchar(20) not null,
  xh int not null, hdrq datetime, hdnr varchar(200), jf numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, hyh, xh)))"},
    {kRepairMask, "T_ZYXX", false, R"(create table T_ZYXX (
  fwzh varchar(10) not null, fc varchar(2) not null, zydm varchar(10) not null,
  zymc varchar(20), xb varchar(2), gw varchar(20), lxdh varchar(30), rzrq datetime,
  zt char(1), zp image, UpdateRQ datetime,
  primary key (fwzh, fc, zydm)))"},
    {kRepairMask, "T_ZYXX_JL", false, R"(create table T_ZYXX_JL (
  fwzh varchar(10) not null, fc varchar(2) not null, zydm varchar(10) not null,
  xh int not null, qsrq varchar(8), zzrq varchar(8), dw varchar(60), zw varchar(20),
  UpdateRQ datetime,
  primary key (fwzh, fc, zydm, xh)))"},
    {kRepairMask, "T_ZYXX_PXQK", false, R"(create table T_ZYXX_PXQK (
  fwzh varchar(10) not null, fc varchar(2) not null, zydm varchar(10) not null,
  xh int not null, pxrq varchar(8), pxnr varchar(100), pxjg varchar(20),
  UpdateRQ datetime,
  primary key (fwzh, fc, zydm, xh)))"},

    // ---- Work orders and their details --------------------------------------------------
    {kRepairMask, "T_WTS", false, R"(create table T_WTS (
  fwzh varchar(10) not null, fc varchar(2) not null, wtsh varchar(10) not null,
  khh varchar(10), cl_dm varchar(20), cp_dm varchar(20), cphm varchar(20), wxlb varchar(20),
  wtrq datetime, yjjcrq datetime, jsrq datetime, lc int, gsf numeric(12,2),
  clf numeric(12,2), fjf numeric(12,2), zje numeric(12,2), jsr varchar(20), zt char(1),
  hfbz char(1), jsbz bit, bz varchar(200), UpdateRQ datetime,
  primary key (fwzh, fc, wtsh)))"},
    {kRepairMask, "T_WTS_WXXM", false, R"(create table T_WTS_WXXM (
  fwzh varchar(10) not null, fc varchar(2) not null, wtsh varchar(10) not null,
  xh int not null, xmdm varchar(20), xmmc varchar(60), gs numeric(8,2),
  gsdj numeric(12,2), gsf numeric(12,2), wxg varchar(20), zt char(1), UpdateRQ datetime,
  primary key (fwzh, fc, wtsh, xh)))"},
    {kRepairMask, "T_WTS_FJ", false, R"(create table T_WTS_FJ (
  fwzh varchar(10) not null, fc varchar(2) not null, wtsh varchar(10) not null,
  xh int not null, fymc varchar(60), je numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, wtsh, xh)))"},
    {kRepairMask, "T_WTS_CL", false, R"(create table T_WTS_CL (
  fwzh varchar(10) not null, fc varchar(2) not null, wtsh varchar(10) not null,
  xh int not null, lsh int, cldl varchar(20), clh varchar(30), clmc varchar(60),
  dw varchar(10), sl numeric(12,2), dj numeric(12,2), je numeric(12,2),
  ckj numeric(12,2), tlbj bit, crlx varchar(10), rq datetime, UpdateRQ datetime,
  primary key (fwzh, fc, wtsh, xh)))"},
    {kRepairMask, "T_WTS_YGCL", false, R"(create table T_WTS_YGCL (
  fwzh varchar(10) not null, fc varchar(2) not null, wtsh varchar(10) not null,
  xh int not null, clh varchar(30), clmc varchar(60), sl numeric(12,2), dj numeric(12,2),
  je numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, wtsh, xh)))"},
    {kRepairMask, "T_WTS_ZP", false, R"(create table T_WTS_ZP (
  fwzh varchar(10) not null, fc varchar(2) not null, wtsh varchar(10) not null,
  xh int not null, zp image, sm varchar(100), pssj datetime, UpdateRQ datetime,
  primary key (fwzh, fc, wtsh, xh)))"},
    {kRepairMask, "T_ZMWL", false, R"(create table T_ZMWL (
  fwzh varchar(10) not null, fc varchar(2) not null, wtsh varchar(10) not null,
  xh int not null, khh varchar(10), rq datetime, lx varchar(10), je numeric(12,2),
  yfje numeric(12,2), sm varchar(100), UpdateRQ datetime,
  primary key (fwzh, fc, wtsh, xh)))"},
    {kRepairMask, "T_ZMWL_FC", false, R"(create table T_ZMWL_FC (
  fwzh varchar(10) not null, fc varchar(2) not null, zcfc varchar(2) not null,
  khh varchar(10), je numeric(12,2), yfje numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, zcfc)))"},

    // ---- Visits, opinions, bookings, service orders -------------------------------------
    {kRepairMask, "T_HF", false, R"(create table T_HF (
  fwzh varchar(10) not null, fc varchar(2) not null, hfdh varchar(10) not null,
  khh varchar(10), wtsh varchar(10), TQRQ varchar(8), hfrq datetime, hfr varchar(20),
  hfzt char(1), myd varchar(10), UpdateRQ datetime,
  primary key (fwzh, fc, hfdh)))"},
    {kRepairMask, "T_WTS_HF", false, R"(create table T_WTS_HF (
  fwzh varchar(10) not null, fc varchar(2) not null, wtsh varchar(10) not null,
  xh int not null, wtnr varchar(100), hfjg varchar(200), UpdateRQ datetime,
  primary key (fwzh, fc, wtsh, xh)))"},
    {kRepairMask, "T_KHYJ", false, R"(create table T_KHYJ (
  fwzh varchar(10) not null, fc varchar(2) not null, yjdh varchar(10) not null,
  khh varchar(10), wtsh varchar(10), yjrq datetime, yjnr varchar(400), clyj varchar(400),
  zt varchar(10), UpdateRQ datetime,
  primary key (fwzh, fc, yjdh)))"},
    {kRepairMask, "T_YY", false, R"(create table T_YY (
  fwzh varchar(10) not null, fc varchar(2) not null, yydh varchar(10) not null,
  khh varchar(10), cphm varchar(20), yyrq varchar(8), yysj varchar(5), wtsh varchar(10),
  zt char(1), UpdateRQ datetime,
  primary key (fwzh, fc, yydh)))"},
    {kRepairMask, "T_FWD", false, R"(create table T_FWD (
  fwzh varchar(10) not null, fc varchar(2) not null, cp varchar(20) not null,
  sqdh varchar(20) not null, wtsh varchar(10), fwlx varchar(20), fwrq datetime,
  fwnr varchar(200), zt char(1), UpdateRQ datetime,
  primary key (fwzh, fc, cp, sqdh)))"},
    {kRepairMask, "T_FWC", false, R"(create table T_FWC (
  fwzh varchar(10) not null, fc varchar(2) not null, ccrq datetime, cphm varchar(20),
  jsy varchar(20), mdd varchar(100), lc int, fy numeric(12,2), sm varchar(200),
  UpdateRQ datetime))"},

    // ---- Warranty and maintenance claims ------------------------------------------------
    {kRepairMask, "SP_GZD", false, R"(create table SP_GZD (
  fwzh varchar(10) not null, fc varchar(2) not null, cp varchar(20) not null,
  sqdh varchar(20) not null, wtsh varchar(10), khh varchar(10), cl_dm varchar(20),
  vin varchar(30), gzms varchar(200), sqrq datetime, spje numeric(12,2),
  js_gsf numeric(12,2), js_clf numeric(12,2), js_glf numeric(12,2), js_flf numeric(12,2),
  jsbh varchar(20), sm varchar(200), sjfc varchar(2), zt char(1), pkid int,
  UpdateRQ datetime,
  primary key (fwzh, fc, cp, sqdh)))"},
    {kRepairMask, "SP_GZD_CL", false, R"(create table SP_GZD_CL (
  fwzh varchar(10) not null, fc varchar(2) not null, cp varchar(20) not null,
  sqdh varchar(20) not null, wtsh varchar(10), xh int not null, clh varchar(30),
  clmc varchar(60), sl numeric(12,2), dj numeric(12,2), je numeric(12,2),
  UpdateRQ datetime,
  primary key (fwzh, fc, cp, sqdh, xh)))"},
    {kRepairMask, "SP_GZD_GS", false, R"(create table SP_GZD_GS (
  fwzh varchar(10) not null, fc varchar(2) not null, cp varchar(20) not null,
  sqdh varchar(20) not null, wtsh varchar(10), xh int not null, xmdm varchar(20),
  xmmc varchar(60), gs numeric(8,2), gsf numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, cp, sqdh, xh)))"},
    {kRepairMask, "SP_SBD", false, R"(create table SP_SBD (
  fwzh varchar(10) not null, fc varchar(2) not null, cp varchar(20) not null,
  sqdh varchar(20) not null, wtsh varchar(10), khh varchar(10), cl_dm varchar(20),
  vin varchar(30), bylb varchar(20), byrq datetime, lc int, jsje numeric(12,2),
  jsbh varchar(20), sm varchar(200), sjfc varchar(2), zt char(1), UpdateRQ datetime,
  primary key (fwzh, fc, cp, sqdh)))"},

    // ---- Sales and purchase orders ------------------------------------------------------
    {kRepairMask, "T_XS", false, R"(create table T_XS (
  fwzh varchar(10) not null, fc varchar(2) not null, xsdh varchar(10) not null,
  khh varchar(10), cl_dm varchar(20), xslb varchar(10), xsrq datetime, ddh varchar(10), je numeric(12,2),
  czy varchar(20), zt char(1), jsbz bit, bz varchar(200), UpdateRQ datetime,
  primary key (fwzh, fc, xsdh)))"},
    {kRepairMask, "T_DD", false, R"(create table T_DD (
  fwzh varchar(10) not null, fc varchar(2) not null, ddh varchar(10) not null,
  gysh varchar(10), khh varchar(10), ddlb varchar(10), ddrq datetime, je numeric(12,2),
  czy varchar(20), zt char(1), xsdh varchar(10), bz varchar(200), UpdateRQ datetime,
  primary key (fwzh, fc, ddh)))"},
    {kRepairMask, "T_DD_MX", false, R"(create table T_DD_MX (
  fwzh varchar(10) not null, fc varchar(2) not null, ddh varchar(10) not null,
  xh int not null, cldl varchar(20), clh varchar(30), clmc varchar(60), sl numeric(12,2),
  dj numeric(12,2), je numeric(12,2), dhsl numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, ddh, xh)))"},

    // ---- Parts store --------------------------------------------------------------------
    {kRepairMask, "T_PJ_KC", false, R"(create table T_PJ_KC (
  fwzh varchar(10) not null, fc varchar(2) not null, cldl varchar(20) not null,
  clh varchar(30) not null, clmc varchar(60), dw varchar(10), sl numeric(12,2),
  ckj numeric(12,2), xsj numeric(12,2), kcje numeric(14,2), kw varchar(20),
  zgkc numeric(12,2), zdkc numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, cldl, clh)))"},
    {kRepairMask, "T_PJ_KC_ZB", false, R"(create table T_PJ_KC_ZB (
  fwzh varchar(10) not null, fc varchar(2) not null, zbh varchar(7) not null,
  cldl varchar(20) not null, clh varchar(30) not null, clmc varchar(60),
  sl numeric(12,2), ckj numeric(12,2), kcje numeric(14,2), UpdateRQ datetime,
  primary key (fwzh, fc, zbh, cldl, clh)))"},
    {kRepairMask, "T_ZBGL", false, R"(create table T_ZBGL (
  fwzh varchar(10) not null, fc varchar(2) not null, zbh varchar(7) not null,
  xzbh varchar(7), jsrq varchar(8), czsj datetime, UpdateRQ datetime,
  primary key (fwzh, fc, zbh)))"},
    {kRepairMask, "T_YHK_KC", false, R"(create table T_YHK_KC (
  fwzh varchar(10) not null, fc varchar(2) not null, clh varchar(30) not null,
  clmc varchar(60), dw varchar(10), sl numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, clh)))"},
    {kRepairMask, "T_PJ_PD", false, R"(create table T_PJ_PD (
  fwzh varchar(10) not null, fc varchar(2) not null, pddh varchar(10) not null,
  pdrq datetime, cldl varchar(20), pdr varchar(20), czy varchar(20), shr varchar(20),
  shrq datetime, zt char(1), bz varchar(200), UpdateRQ datetime,
  primary key (fwzh, fc, pddh)))"},
    {kRepairMask, "T_PJ_PD_MX", false, R"(create table T_PJ_PD_MX (
  fwzh varchar(10) not null, fc varchar(2) not null, pddh varchar(10) not null,
  cldl varchar(20) not null, clh varchar(30) not null, clmc varchar(60),
  zmsl numeric(12,2), sjsl numeric(12,2), ckj numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, pddh, cldl, clh)))"},
    {kRepairMask, "T_PJBS", false, R"(create table T_PJBS (
  fwzh varchar(10) not null, fc varchar(2) not null, bsdh varchar(10) not null,
  bsrq datetime, bsr varchar(20), czy varchar(20), shr varchar(20), shrq datetime,
  zt char(1), bsyy varchar(100), UpdateRQ datetime,
  primary key (fwzh, fc, bsdh)))"},
    {kRepairMask, "T_PJBS_MX", false, R"(create table T_PJBS_MX (
  fwzh varchar(10) not null, fc varchar(2) not null, bsdh varchar(10) not null,
  xh int not null, cldl varchar(20), clh varchar(30), clmc varchar(60), sl numeric(12,2),
  ckj numeric(12,2), je numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, bsdh, xh)))"},
    {kRepairMask, "T_PJDB", false, R"(create table T_PJDB (
  fwzh varchar(10) not null, fc varchar(2) not null, dbdh varchar(10) not null,
  drfc varchar(2), dbrq datetime, czy varchar(20), zt char(1), UpdateRQ datetime,
  primary key (fwzh, fc, dbdh)))"},
    {kRepairMask, "DM_TJ", false, R"(create table DM_TJ (
  fwzh varchar(10) not null, fc varchar(2) not null, tjh int not null, tjrq datetime,
  cldl varchar(20), czy varchar(20), sm varchar(200), UpdateRQ datetime,
  primary key (fwzh, fc, tjh)))"},
    {kRepairMask, "DM_TJ_MX", false, R"(create table DM_TJ_MX (
  fwzh varchar(10) not null, fc varchar(2) not null, tjh int not null, xh int not null,
  cldl varchar(20), clh varchar(30), clmc varchar(60), yckj numeric(12,2),
  xckj numeric(12,2), yxsj numeric(12,2), xxsj numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, tjh, xh)))"},
    {kRepairMask, "T_BZK", false, R"(create table T_BZK (
  fwzh varchar(10) not null, fc varchar(2) not null, clh varchar(30) not null,
  cx varchar(30) not null, cp varchar(20) not null, clmc varchar(60), dw varchar(10),
  xsj numeric(12,2), th varchar(30), UpdateRQ datetime,
  primary key (fwzh, fc, clh, cx, cp)))"},
    {kRepairMask, "DM_WXgsbzk", false, R"(create table DM_WXgsbzk (
  fwzh varchar(10) not null, gsbz varchar(20) not null, gwbh varchar(20) not null,
  gwmc varchar(60), cx varchar(30), gs numeric(8,2), gsdj numeric(12,2),
  UpdateRQ datetime,
  primary key (fwzh, gsbz, gwbh)))"},

    // ---- Templates, missing parts, tools, prepaid cards ---------------------------------
    {kRepairMask, "T_WXMB", false, R"(create table T_WXMB (
  fwzh varchar(10) not null, fc varchar(2) not null, wxmbh varchar(10) not null,
  mbmc varchar(60), lx varchar(10), khh varchar(10), cphm varchar(20), yyrq varchar(8),
  zt char(1), UpdateRQ datetime,
  primary key (fwzh, fc, wxmbh)))"},
    {kRepairMask, "T_WXMB_CL", false, R"(create table T_WXMB_CL (
  fwzh varchar(10) not null, fc varchar(2) not null, wxmbh varchar(10) not null,
  xh int not null, cldl varchar(20), clh varchar(30), clmc varchar(60), sl numeric(12,2),
  dj numeric(12,2), kzs numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, wxmbh, xh)))"},
    {kRepairMask, "T_WXMB_WXXM", false, R"(create table T_WXMB_WXXM (
  fwzh varchar(10) not null, fc varchar(2) not null, wxmbh varchar(10) not null,
  xh int not null, xmdm varchar(20), xmmc varchar(60), gs numeric(8,2),
  gsf numeric(12,2), UpdateRQ datetime,
  primary key (fwzh, fc, wxmbh, xh)))"},
    {kRepairMask, "T_QJGL", false, R"(create table T_QJGL (
  fwzh varchar(10) not null, fc varchar(2) not null, QJH varchar(10) not null,
  khh varchar(10), wtsh varchar(10), djrq datetime, yjdhrq varchar(8), xsdh varchar(10),
  zt char(1), czy varchar(20), UpdateRQ datetime,
  primary key (fwzh, fc, QJH)))"},
    {kRepairMask, "T_GJ", false, R"(create table T_GJ (
  fwzh varchar(10) not null, fc varchar(2) not null, bh varchar(10) not null,
  gjmc varchar(60), gg varchar(30), sl int, zt char(1), UpdateRQ datetime,
  primary key (fwzh, fc, bh)))"},
    {kRepairMask, "T_GJ_MX", false, R"(create table T_GJ_MX (
  fwzh varchar(10) not null, fc varchar(2) not null, bh varchar(10) not null,
  xh int not null, jyr varchar(20), jyrq datetime, ghrq datetime, UpdateRQ datetime,
  primary key (fwzh, fc, bh, xh)))"},
    {kRepairMask, "T_XFK", false, R"(create table T_XFK (
  fwzh varchar(10) not null, fc varchar(2) not null, XFKLB varchar(10) not null,
  XFKH varchar(20) not null, khh varchar(10), kye numeric(12,2), fkrq datetime,
  yxq varchar(8), zt char(1), UpdateRQ datetime,
  primary key (fwzh, fc, XFKLB, XFKH)))"},
    {kRepairMask, "T_XFK_MX", false, R"(create table T_XFK_MX (
  fwzh varchar(10) not null, fc varchar(2) not null, XFKLB varchar(10) not null,
  XFKH varchar(20) not null, xh int not null, xmdm varchar(20), xmmc varchar(60),
  cs int, sycs int, UpdateRQ datetime,
  primary key (fwzh, fc, XFKLB, XFKH, xh)))"},

    // ---- Document-number counters (kept by the number procedures) -----------------------
    {kRepairMask, "T_DJBH", false, R"(create table T_DJBH (
  fwzh varchar(10) not null, fc varchar(2) not null, djlx varchar(10) not null,
  qz varchar(30) not null, dqh int not null,
  primary key (fwzh, fc, djlx, qz)))"},

    // ---- Central only: statement container of the upload -------------------------------
    {kCentralMask, "t_sql", false, "create table t_sql (sql text)"},

    // ---- Views --------------------------------------------------------------------------
    {kRepairMask, "v_gj", true,
     "create view v_gj as select fwzh, fc, bh, gjmc, gg, sl, zt, UpdateRQ from T_GJ"},
    {kRepairMask, "v_2jzddmx", true, R"(create view v_2jzddmx as
select m.fwzh, m.fc, m.ddh, m.xh, m.cldl, m.clh, m.clmc, m.sl, m.dj, m.je, m.dhsl,
  isnull(k.sl, 0) as kcsl, k.xsj
from T_DD_MX m left join T_PJ_KC k
  on k.fwzh = m.fwzh and k.fc = m.fc and k.cldl = m.cldl and k.clh = m.clh)"},
};

// ObjectsOf picks this array only for DatabaseKind::kAfterSales, and every entry carries
// kAfterSalesMask, so the mask filter in CreateSchema keeps all of them. There are no views, and
// CreateSchema runs no indexes for this kind. wxyyfwqrz and t_drjl have no UpdateRQ, so they get
// no update stamp. t_drjl also declares no primary key. This t_fwzxx keeps wxdascbz and sjsjjg,
// but it has fewer columns than the repair database's table of the same name.
constexpr SchemaObject kAfterSalesObjects[] = {
    {kAfterSalesMask, "t_fwzxx", false, R"(create table t_fwzxx (
  fwzh varchar(10) not null, fc varchar(2) not null, fwzmc varchar(60),
  wxdascbz int, sjsjjg int, UpdateRQ datetime,
  primary key (fwzh, fc)))"},
    {kAfterSalesMask, "cssz", false, R"(create table cssz (
  bh varchar(10) not null, mc varchar(100), sm varchar(100), UpdateRQ datetime,
  primary key (bh)))"},
    {kAfterSalesMask, "wxyyfwqrz", false, R"(create table wxyyfwqrz (
  fwzh varchar(10) not null, rq varchar(8) not null, kqsj varchar(14), zjgxsj varchar(14),
  bbh varchar(20),
  primary key (fwzh, rq)))"},
    {kAfterSalesMask, "t_drjl", false, R"(create table t_drjl (
  fwzh varchar(10) not null, fc varchar(2) not null, wjm varchar(50), wjdx int,
  scsj datetime, drbz char(1), drsj datetime, bbh varchar(20)))"},
    {kAfterSalesMask, "fwzk", false, R"(create table fwzk (
  fwzh varchar(10) not null, fwzmc varchar(60), wxdascbz int, UpdateRQ datetime,
  primary key (fwzh)))"},
};

// Warranty and maintenance claims are deleted by fwzh, fc and sqdh (their key has the brand
// cp before sqdh); service-car records by fwzh and fc (they have no key).
constexpr SchemaIndex kRepairIndexes[] = {
    {kCentralMask, "SP_GZD", "create index ix_sp_gzd_upload on SP_GZD (fwzh, fc, sqdh)"},
    {kCentralMask, "SP_GZD_CL", "create index ix_sp_gzd_cl_upload on SP_GZD_CL (fwzh, fc, sqdh)"},
    {kCentralMask, "SP_GZD_GS", "create index ix_sp_gzd_gs_upload on SP_GZD_GS (fwzh, fc, sqdh)"},
    {kCentralMask, "SP_SBD", "create index ix_sp_sbd_upload on SP_SBD (fwzh, fc, sqdh)"},
    {kCentralMask, "T_FWC", "create index ix_t_fwc_upload on T_FWC (fwzh, fc)"},
};

}  // namespace

// The span views a namespace-scope constexpr array, so it stays valid for the whole program. Every
// entry is tagged kCentralMask, so creating a station database runs none of them. CreateSchema
// executes them after all tables and views, inside the same write scope. If one fails, the error
// names its table and nothing is committed.
std::span<const SchemaIndex> RepairSchemaIndexes() {
  return kRepairIndexes;
}

// Serves both the station and the central kind. The caller, not this function, drops entries whose
// kinds lack the requested kind's mask bit.
std::span<const SchemaObject> RepairSchemaObjects() {
  return kRepairObjects;
}
// Returned for DatabaseKind::kAfterSales by ObjectsOf, which feeds CreateSchema, SchemaTableNames
// and SchemaViewNames alike.
std::span<const SchemaObject> AfterSalesSchemaObjects() {
  return kAfterSalesObjects;
}

}  // namespace db::reference::internal
