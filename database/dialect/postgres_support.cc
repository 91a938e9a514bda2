/*
 * Holds the script that prepares a PostgreSQL database for T-SQL statements. It creates a tsql
 * schema with a case-insensitive collation and a table of the declared SQL Server type of each
 * column. It adds functions that follow SQL Server's rules for texts, LIKE, numbers, conversions
 * and date-times and raise its error messages. It also adds views shaped like sysobjects,
 * syscolumns, systypes and sysdatabases. PostgresSupportSql returns this script with a
 * tsql.support_version() function appended, and PostgresSupportVersion returns the same number.
 */
#include "database/dialect/postgres_support.h"

#include <string>

namespace db::tsql {
namespace {

// Raise with every change of the SQL below.
constexpr int kSupportVersion = 10;

// Created in this order: schema, collation and the declared-types table (kept across
// versions: user tables depend on them), then functions (create or replace) and the views
// (dropped and made again, as their columns may change between versions).
constexpr std::string_view kSupportSql = R"SQL(
-- Quiet: the "does not exist, skipping" notices of a first installation say nothing.
set local client_min_messages = warning;

create schema if not exists tsql;

-- Texts compare without regard to case; bpchar adds: without regard to trailing blanks.
create collation if not exists tsql.ci (provider = icu, locale = 'und-u-ks-level2',
                                        deterministic = false);

-- The declared SQL Server type of every column created through T-SQL.
create table if not exists tsql.columns (
  table_name text not null,
  column_name text not null,
  ordinal int not null,
  declared text not null,
  primary key (table_name, column_name));

-- Raises `message`. Stable, not immutable: the planner evaluates immutable calls with constant
-- arguments ahead of the CASE that guards them. (The hot functions below are plain SQL,
-- stable or immutable and not strict, so that the planner inlines them into the statement.)
create or replace function tsql.fail(message text) returns text
language plpgsql stable as $$
begin
  raise exception '%', message using errcode = '22000';
end $$;

-- ---- the clock ----

-- The program's clock: the server's clock moved by the connection's offset, or a fixed time.
create or replace function tsql.getdate() returns timestamp
language sql volatile as $$
  select coalesce(nullif(current_setting('tsql.clock_fixed', true), '')::timestamp,
                  clock_timestamp()::timestamp
                    + coalesce(nullif(current_setting('tsql.clock_offset', true), ''),
                               '0')::interval)::timestamp(3)
$$;

-- ---- texts ----

-- format('%s', v) gives a bpchar's stored text with its trailing blanks, which a cast to
-- text would drop.

create or replace function tsql.concat(a bpchar, b bpchar) returns bpchar
language sql stable as $$
  select case when a is null or b is null then null
              else (format('%s', a) || format('%s', b))::bpchar end
$$;

create or replace function tsql.len(v bpchar) returns int
language sql immutable strict as $$ select char_length(v) $$;

-- Whether a text fits the declared length of its column as SQL Server counts it: char and
-- varchar in bytes of the GBK code page (one per ASCII character, two per any other), nchar
-- and nvarchar in UTF-16 code units (two for a character beyond the BMP); blanks beyond the
-- length are free (char_length and the cast to text of a bpchar leave them out). Otherwise
-- SQL Server's truncation error naming table and column. The length checks of text columns
-- call it; the octet length (never less than either count) decides most texts at once.
-- PL/pgSQL, not SQL: the server plans a table's CHECK expressions again for every insert or
-- update statement it runs, and an SQL function there would be parsed and inlined each
-- time (one parse per text column and row of a single-row insert); PL/pgSQL keeps its
-- compiled body for the session.
create or replace function tsql.fits(v bpchar, n int, wide bool, tbl text, col text)
returns bool
language plpgsql stable as $$
begin
  return case when v is null or octet_length(v) <= n then true
              when char_length(v)
                   + char_length(regexp_replace(v::text collate "C",
                                                case when wide then '[\u0001-\uFFFF]'
                                                     else '[\u0001-\u007F]' end,
                                                '', 'g')) <= n then true
              else tsql.fail('String or binary data would be truncated in table '''
                             || tbl || ''', column ''' || col || '''.') is null end;
end $$;

create or replace function tsql.datalength(v bpchar) returns int
language sql immutable strict as $$ select octet_length(v) $$;
create or replace function tsql.datalength(v bytea) returns int
language sql immutable strict as $$ select octet_length(v) $$;

create or replace function tsql.ltrim(v bpchar) returns bpchar
language sql immutable strict as $$ select ltrim(format('%s', v), ' ')::bpchar $$;

create or replace function tsql.rtrim(v bpchar) returns bpchar
language sql immutable strict as $$ select rtrim(format('%s', v), ' ')::bpchar $$;

create or replace function tsql.substring(v bpchar, start bigint, length bigint) returns bpchar
language sql immutable strict as $$
  select case when length < 0
              then tsql.fail('Invalid length parameter passed to the substring function.')
              else substr(format('%s', v), greatest(least(start, 2147483647), -2147483647)::int,
                          least(length, 2147483647)::int) end::bpchar
$$;

create or replace function tsql.left(v bpchar, n bigint) returns bpchar
language sql immutable strict as $$
  select case when n < 0 then tsql.fail('Invalid length parameter passed to the left function.')
              else left(format('%s', v), least(n, 2147483647)::int) end::bpchar
$$;

create or replace function tsql.right(v bpchar, n bigint) returns bpchar
language sql immutable strict as $$
  select case when n < 0 then tsql.fail('Invalid length parameter passed to the right function.')
              when n = 0 then ''
              else right(format('%s', v), least(n, 2147483647)::int) end::bpchar
$$;

-- Position (from 1) of needle in hay without regard to case; 0 when absent.
create or replace function tsql.charindex(needle bpchar, hay bpchar, start bigint default 1)
returns int
language sql immutable strict as $$
  select case when format('%s', needle) collate "C" = '' then 0
              else coalesce(nullif(strpos(substr(lower(format('%s', hay)) collate "C",
                                                 greatest(least(start, 2147483647), 1)::int),
                                          lower(format('%s', needle)) collate "C"), 0)
                            + greatest(least(start, 2147483647), 1)::int - 1, 0) end
$$;

-- replace() without regard to case.
create or replace function tsql.replace(v bpchar, old bpchar, new bpchar) returns bpchar
language sql immutable strict as $$
  select case when format('%s', old) collate "C" = '' then v
              else regexp_replace(format('%s', v) collate "C",
                                  regexp_replace(format('%s', old) collate "C",
                                                 '([^A-Za-z0-9_\u0080-\U0010FFFF])', '\\\1', 'g'),
                                  replace(format('%s', new) collate "C", '\', '\\'), 'gi')::bpchar
         end
$$;

create or replace function tsql.replicate(v bpchar, n bigint) returns bpchar
language sql immutable strict as $$
  select case when n < 0 then null
              when n::numeric * octet_length(v) > 32000
              then tsql.fail('REPLICATE result is too long')
              else repeat(format('%s', v), n::int) end::bpchar
$$;

create or replace function tsql.space(n bigint) returns bpchar
language sql immutable strict as $$
  select case when n < 0 then null else repeat(' ', least(n, 8000)::int) end::bpchar
$$;

create or replace function tsql.char(n bigint) returns bpchar
language sql immutable strict as $$ select chr(n::int)::bpchar $$;

create or replace function tsql.newid() returns bpchar
language sql volatile as $$ select upper(gen_random_uuid()::text)::bpchar $$;

-- ---- like ----

-- The regular expression of a T-SQL LIKE pattern: % _ [set] [a-z] [^set], an escape
-- character when given; an unclosed [ matches itself.
create or replace function tsql.like_regex(pattern text, escape text) returns text
language plpgsql immutable as $$
declare
  p text collate "C" := pattern;
  n int := char_length(pattern);
  i int := 1;
  k int;
  c text collate "C";
  r text collate "C" := '^';
  cls text collate "C";
  first boolean;
  closed boolean;
begin
  if pattern is null then
    return null;
  end if;
  if escape is not null and char_length(escape) <> 1 then
    perform tsql.fail('the ESCAPE expression must be one character');
  end if;
  while i <= n loop
    c := substr(p, i, 1);
    if escape is not null and c = escape collate "C" then
      if i = n then
        return '(?!.*)';
      end if;
      c := substr(p, i + 1, 1);
      r := r || case when c ~ '^[A-Za-z0-9]$' or ascii(c) > 127 then c else '\' || c end;
      i := i + 2;
      continue;
    elsif c = '%' then
      r := r || '.*';
    elsif c = '_' then
      r := r || '.';
    elsif c = '[' then
      k := i + 1;
      cls := '[';
      if substr(p, k, 1) = '^' then
        cls := cls || '^';
        k := k + 1;
      end if;
      first := true;
      closed := false;
      while k <= n loop
        c := substr(p, k, 1);
        if c = ']' and not first then
          closed := true;
          exit;
        end if;
        first := false;
        if c = '-' and k > i + 1 and k < n and substr(p, k + 1, 1) <> ']'
           and substr(p, k - 1, 1) not in ('[', '^') then
          cls := cls || '-';
        else
          cls := cls || case when c ~ '^[A-Za-z0-9]$' or ascii(c) > 127 then c else '\' || c end;
        end if;
        k := k + 1;
      end loop;
      if closed then
        r := r || cls || ']';
        i := k;
      else
        r := r || '\[';
      end if;
    elsif c ~ '^[A-Za-z0-9]$' or ascii(c) > 127 then
      r := r || c;
    else
      r := r || '\' || c;
    end if;
    i := i + 1;
  end loop;
  return r || '$';
end $$;

-- T-SQL LIKE: without regard to case; trailing blanks of the value are ignored. A pattern
-- without [sets] or an escape character becomes its expression by plain replacements (cheap
-- per row when the pattern is a parameter); the others go through tsql.like_regex.
create or replace function tsql.like(v text, pattern text, escape text default null)
returns boolean
language sql immutable as $$
  select rtrim(v, ' ') collate "C" ~*
         case when escape is null and strpos(pattern collate "C", '[') = 0
              then '^' || replace(replace(regexp_replace(pattern collate "C",
                                                         '([].^$*+?(){}|\\[-])', '\\\1', 'g'),
                                          '%', '.*'), '_', '.') || '$'
              else tsql.like_regex(pattern collate "C", escape collate "C") end
$$;

-- ---- numbers ----

create or replace function tsql.add(a bpchar, b bpchar) returns bpchar
language sql stable as $$ select tsql.concat(a, b) $$;
create or replace function tsql.add(a integer, b integer) returns integer
language sql immutable as $$ select a + b $$;
create or replace function tsql.add(a bigint, b bigint) returns bigint
language sql immutable as $$ select a + b $$;
create or replace function tsql.add(a numeric, b numeric) returns numeric
language sql immutable as $$ select a + b $$;
create or replace function tsql.add(a double precision, b double precision)
returns double precision
language sql immutable as $$ select a + b $$;
-- A date-time plus a number adds days.
create or replace function tsql.add(a timestamp, b numeric) returns timestamp
language sql immutable as $$ select (a + b * interval '1 day')::timestamp(3) $$;

create or replace function tsql.subtract(a timestamp, b numeric) returns timestamp
language sql immutable as $$ select (a - b * interval '1 day')::timestamp(3) $$;
-- date - date: the difference as a date-time counted from 1900-01-01.
create or replace function tsql.subtract(a timestamp, b timestamp) returns timestamp
language sql immutable as $$ select (timestamp '1900-01-01' + (a - b))::timestamp(3) $$;

-- A text read as a number the way T-SQL converts one ('' is 0); null when it is none.
create or replace function tsql.try_number(v text) returns numeric
language sql immutable strict as $$
  select case when btrim(v, E' \t') = '' then 0
              when btrim(v, E' \t') collate "C" ~ '^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$'
              then btrim(v, E' \t')::numeric end
$$;

create or replace function tsql.number_error(v text, target text) returns text
language sql stable as $$
  select tsql.fail('Conversion failed when converting the varchar value ''' || v ||
                   ''' to data type ' || target || '.')
$$;

create or replace function tsql.isnumeric(v bpchar) returns int
language sql immutable as $$
  select case when v is null or btrim(v::text, E' \t') = '' or tsql.try_number(v::text) is null
              then 0 else 1 end
$$;
create or replace function tsql.isnumeric(v numeric) returns int
language sql immutable as $$ select case when v is null then 0 else 1 end $$;
create or replace function tsql.isnumeric(v double precision) returns int
language sql immutable as $$ select case when v is null then 0 else 1 end $$;

create or replace function tsql.round(v numeric, places bigint, truncate bigint default 0)
returns numeric
language sql immutable strict as $$
  select case when truncate <> 0 then trunc(v, greatest(least(places, 1000), -1000)::int)
              else round(v, greatest(least(places, 1000), -1000)::int) end
$$;
create or replace function tsql.round(v double precision, places bigint, truncate bigint default 0)
returns double precision
language sql immutable strict as $$ select tsql.round(v::numeric, places, truncate)::float8 $$;
create or replace function tsql.round(v bigint, places bigint, truncate bigint default 0)
returns bigint
language sql immutable strict as $$
  select case when places >= 0 then v else tsql.round(v::numeric, places, truncate)::bigint end
$$;
create or replace function tsql.round(v integer, places bigint, truncate bigint default 0)
returns integer
language sql immutable strict as $$
  select case when places >= 0 then v else tsql.round(v::numeric, places, truncate)::int end
$$;

create or replace function tsql.floor(v numeric) returns numeric
language sql immutable strict as $$ select floor(v) $$;
create or replace function tsql.floor(v double precision) returns double precision
language sql immutable strict as $$ select floor(v) $$;
create or replace function tsql.floor(v bigint) returns bigint
language sql immutable strict as $$ select v $$;
create or replace function tsql.floor(v integer) returns integer
language sql immutable strict as $$ select v $$;
create or replace function tsql.ceiling(v numeric) returns numeric
language sql immutable strict as $$ select ceil(v) $$;
create or replace function tsql.ceiling(v double precision) returns double precision
language sql immutable strict as $$ select ceil(v) $$;
create or replace function tsql.ceiling(v bigint) returns bigint
language sql immutable strict as $$ select v $$;
create or replace function tsql.ceiling(v integer) returns integer
language sql immutable strict as $$ select v $$;

-- ---- conversions ----

create or replace function tsql.to_int(v bpchar) returns bigint
language sql immutable strict as $$
  select case when btrim(v::text, E' \t') = '' then 0
              when btrim(v::text, E' \t') collate "C" ~ '^[-+]?[0-9]+$' then btrim(v::text, E' \t')::bigint
              else tsql.number_error(v::text, 'int')::bigint end
$$;
create or replace function tsql.to_int(v bigint) returns bigint
language sql immutable strict as $$ select v $$;
create or replace function tsql.to_int(v numeric) returns bigint
language sql immutable strict as $$ select trunc(v)::bigint $$;
create or replace function tsql.to_int(v double precision) returns bigint
language sql immutable strict as $$ select trunc(v)::bigint $$;

create or replace function tsql.to_numeric(v bpchar) returns numeric
language sql immutable strict as $$
  select coalesce(tsql.try_number(v::text), tsql.number_error(v::text, 'numeric')::numeric)
$$;
create or replace function tsql.to_numeric(v numeric) returns numeric
language sql immutable strict as $$ select v $$;
create or replace function tsql.to_numeric(v double precision) returns numeric
language sql immutable strict as $$ select v::numeric $$;

create or replace function tsql.to_float(v bpchar) returns double precision
language sql immutable strict as $$
  select coalesce(tsql.try_number(v::text), tsql.number_error(v::text, 'float')::numeric)::float8
$$;
create or replace function tsql.to_float(v double precision) returns double precision
language sql immutable strict as $$ select v $$;
create or replace function tsql.to_float(v numeric) returns double precision
language sql immutable strict as $$ select v::float8 $$;

-- A value stored into or converted to bit: any non-zero number is 1; 'true' and 'false'.
create or replace function tsql.bit(v bigint) returns smallint
language sql immutable as $$ select (case when v <> 0 then 1 when v = 0 then 0 end)::smallint $$;
create or replace function tsql.bit(v numeric) returns smallint
language sql immutable as $$ select (case when v <> 0 then 1 when v = 0 then 0 end)::smallint $$;
create or replace function tsql.bit(v double precision) returns smallint
language sql immutable as $$ select (case when v <> 0 then 1 when v = 0 then 0 end)::smallint $$;
create or replace function tsql.bit(v boolean) returns smallint
language sql immutable as $$ select (case when v then 1 when not v then 0 end)::smallint $$;
create or replace function tsql.bit(v bpchar) returns smallint
language sql immutable strict as $$
  select case lower(rtrim(v::text, ' ')) collate "C"
           when 'true' then 1 when 'false' then 0
           else tsql.bit(coalesce(tsql.try_number(v::text),
                                  tsql.number_error(v::text, 'bit')::numeric)) end::smallint
$$;

-- ---- date-times ----

-- A text read as a date-time the way the system writes them: yyyymmdd, yyyy-mm-dd, yyyy/m/d
-- or yyyy.mm.dd, then optionally a time h:mm[:ss[.fff]] with AM/PM; null when it is none.
-- (No capture group runs to the end of the text: PostgreSQL's regular expressions take
-- milliseconds for those.)
create or replace function tsql.parse_datetime(v text) returns timestamp
language plpgsql immutable strict as $$
declare
  s text collate "C" := btrim(v, ' ');
  m text[] collate "C";
  y int; mo int; d int;
  h int := 0; mi int := 0; sec int := 0; ms int := 0;
  rest text collate "C";
begin
  if char_length(s) < 8 then
    return null;
  end if;
  if substr(s, 5, 1) between '0' and '9' then
    m := regexp_match(s, '^([0-9]{4})([0-9]{2})([0-9]{2})');
    if m is null then return null; end if;
    y := m[1]; mo := m[2]; d := m[3]; rest := substr(s, 9);
  else
    m := regexp_match(s, '^([0-9]{4})([-/.])([0-9]{1,2})([-/.])([0-9]{1,2})');
    if m is null or m[2] <> m[4] then return null; end if;
    y := m[1]; mo := m[3]; d := m[5];
    rest := substr(s, char_length(m[1] || m[2] || m[3] || m[4] || m[5]) + 1);
  end if;
  if y < 1 or mo < 1 or mo > 12 or d < 1
     or d > extract(day from make_date(y, mo, 1) + interval '1 month - 1 day') then
    return null;
  end if;
  if rest <> '' then
    if rest !~ '^[ T]+[0-9]{1,2}:[0-9]{1,2}(:[0-9]{1,2}([.:][0-9]{1,9})?)? *([AaPp][Mm])?$' then
      return null;
    end if;
    m := regexp_match(rest, '([0-9]+):([0-9]+):?([0-9]*)[.:]?([0-9]*)');
    h := m[1]; mi := m[2];
    if m[3] <> '' then sec := m[3]; end if;
    if m[4] <> '' then ms := substr(rpad(m[4], 3, '0'), 1, 3)::int; end if;
    if rest ~* '[ap]m$' then
      if h < 1 or h > 12 then return null; end if;
      if rest ~* 'pm$' and h <> 12 then h := h + 12; end if;
      if rest ~* 'am$' and h = 12 then h := 0; end if;
    end if;
    if h > 23 or mi > 59 or sec > 59 then return null; end if;
  end if;
  return make_timestamp(y, mo, d, h, mi, sec + ms / 1000.0);
end $$;

-- The same, the stored form "yyyy-mm-dd hh:mi:ss.mmm", the neutral form the upload writes
-- ("yyyy-mm-ddThh:mi:ss.mmm") and their shorter forms (days up to 28, valid in every month)
-- read directly.
create or replace function tsql.try_datetime(v text) returns timestamp
language sql stable as $$
  select case when v collate "C" ~
                   '^ *[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|1[0-9]|2[0-8])([ T]([01][0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9](\.[0-9]{1,3})?)?)? *$'
              then v::timestamp
              else tsql.parse_datetime(v) end
$$;

create or replace function tsql.date_error(v text) returns text
language sql stable as $$
  select tsql.fail('Conversion failed when converting date and/or time from character string'
                   || coalesce(' ''' || v || '''', ''))
$$;

-- A date-time argument: date-times as they are, texts read as above, numbers as days since
-- 1900-01-01.
create or replace function tsql.dt(v timestamp) returns timestamp
language sql immutable as $$ select v $$;
create or replace function tsql.dt(v bpchar) returns timestamp
language sql stable as $$
  select case when v is not null
              then coalesce(tsql.try_datetime(v::text collate "C"),
                            tsql.date_error(v::text)::timestamp) end
$$;
create or replace function tsql.dt(v numeric) returns timestamp
language sql immutable strict as $$
  select timestamp '1900-01-01' + floor(v) * interval '1 day'
         + round((v - floor(v)) * 86400000) * interval '1 millisecond'
$$;
create or replace function tsql.dt(v double precision) returns timestamp
language sql immutable strict as $$ select tsql.dt(v::numeric) $$;

-- A date-time as a column of type `base` keeps it: smalldatetime to the minute, date to the day,
-- others to the millisecond. `v` appears once in the body, so that the planner inlines calls
-- whatever expression computes it (a text read by tsql.dt); otherwise each statement that
-- stores a text date-time would parse and plan this body again when it runs.
create or replace function tsql.to_datetime(v timestamp, base text) returns timestamp
language sql immutable as $$
  select date_trunc(case base when 'smalldatetime' then 'minute' when 'date' then 'day'
                              else 'microseconds' end,
                    v + case base when 'smalldatetime' then interval '30 seconds'
                                  else interval '0' end)::timestamp(3)
$$;

-- A value stored into a date-time column: '' is 1900-01-01 as on SQL Server.
create or replace function tsql.stored_datetime(v timestamp, base text) returns timestamp
language sql immutable as $$ select tsql.to_datetime(v, base) $$;
create or replace function tsql.stored_datetime(v bpchar, base text) returns timestamp
language sql stable as $$
  select tsql.to_datetime(case when btrim(v::text, ' ') = '' then timestamp '1900-01-01'
                               else tsql.dt(v) end, base)
$$;
create or replace function tsql.stored_datetime(v numeric, base text) returns timestamp
language sql immutable strict as $$ select tsql.to_datetime(tsql.dt(v), base) $$;
create or replace function tsql.stored_datetime(v double precision, base text) returns timestamp
language sql immutable strict as $$ select tsql.to_datetime(tsql.dt(v), base) $$;

create or replace function tsql.dateadd(part text, n numeric, t timestamp) returns timestamp
language sql immutable strict as $$
  select (case part
           when 'year' then t + make_interval(years => trunc(n)::int)
           when 'quarter' then t + make_interval(months => (trunc(n) * 3)::int)
           when 'month' then t + make_interval(months => trunc(n)::int)
           when 'week' then t + trunc(n) * interval '7 days'
           when 'hour' then t + trunc(n) * interval '1 hour'
           when 'minute' then t + trunc(n) * interval '1 minute'
           when 'second' then t + trunc(n) * interval '1 second'
           when 'millisecond' then t + trunc(n) * interval '1 millisecond'
           else t + trunc(n) * interval '1 day' end)::timestamp(3)
$$;

-- Milliseconds since 1900-01-01.
create or replace function tsql.millis(t timestamp) returns numeric
language sql immutable strict as $$
  select round(extract(epoch from t - timestamp '1900-01-01') * 1000)
$$;

-- datediff counts the boundaries of `part` crossed between a and b.
create or replace function tsql.datediff(part text, a timestamp, b timestamp) returns bigint
language sql immutable strict as $$
  select case part
    when 'year' then extract(year from b) - extract(year from a)
    when 'quarter' then (extract(year from b) * 4 + extract(quarter from b))
                        - (extract(year from a) * 4 + extract(quarter from a))
    when 'month' then (extract(year from b) * 12 + extract(month from b))
                      - (extract(year from a) * 12 + extract(month from a))
    when 'week' then floor((b::date - date '1900-01-01' + 1) / 7.0)
                     - floor((a::date - date '1900-01-01' + 1) / 7.0)
    when 'hour' then floor(tsql.millis(b) / 3600000) - floor(tsql.millis(a) / 3600000)
    when 'minute' then floor(tsql.millis(b) / 60000) - floor(tsql.millis(a) / 60000)
    when 'second' then floor(tsql.millis(b) / 1000) - floor(tsql.millis(a) / 1000)
    when 'millisecond' then tsql.millis(b) - tsql.millis(a)
    else b::date - a::date end::bigint
$$;

create or replace function tsql.datepart(part text, t timestamp) returns int
language sql immutable strict as $$
  select case part
    when 'year' then extract(year from t)
    when 'quarter' then extract(quarter from t)
    when 'month' then extract(month from t)
    when 'day' then extract(day from t)
    when 'dayofyear' then extract(doy from t)
    when 'weekday' then extract(dow from t) + 1
    when 'week' then (extract(doy from t) - 1 + extract(dow from date_trunc('year', t))) / 7 + 1
    when 'hour' then extract(hour from t)
    when 'minute' then extract(minute from t)
    when 'second' then floor(extract(second from t))
    else floor(extract(milliseconds from t))::int % 1000 end::int
$$;

-- A date-time as text in a CONVERT style (120 = yyyy-mm-dd hh:mi:ss, 112 = yyyymmdd, ...);
-- 0 and 100 "mon dd yyyy hh:miAM".
create or replace function tsql.format_style(t timestamp, style int) returns text
language sql immutable strict as $$
  select case
    when style in (1, 101, 2, 102, 3, 103, 4, 104, 5, 105, 10, 110, 11, 111, 12, 112,
                   8, 108, 14, 114, 20, 120, 21, 121, 25, 23, 126)
    then to_char(t, case style
           when 1 then 'MM/DD/YY' when 101 then 'MM/DD/YYYY'
           when 2 then 'YY.MM.DD' when 102 then 'YYYY.MM.DD'
           when 3 then 'DD/MM/YY' when 103 then 'DD/MM/YYYY'
           when 4 then 'DD.MM.YY' when 104 then 'DD.MM.YYYY'
           when 5 then 'DD-MM-YY' when 105 then 'DD-MM-YYYY'
           when 10 then 'MM-DD-YY' when 110 then 'MM-DD-YYYY'
           when 11 then 'YY/MM/DD' when 111 then 'YYYY/MM/DD'
           when 12 then 'YYMMDD' when 112 then 'YYYYMMDD'
           when 8 then 'HH24:MI:SS' when 108 then 'HH24:MI:SS'
           when 14 then 'HH24:MI:SS:MS' when 114 then 'HH24:MI:SS:MS'
           when 20 then 'YYYY-MM-DD HH24:MI:SS' when 120 then 'YYYY-MM-DD HH24:MI:SS'
           when 23 then 'YYYY-MM-DD'
           when 126 then 'YYYY-MM-DD"T"HH24:MI:SS.MS'
           else 'YYYY-MM-DD HH24:MI:SS.MS' end)
    else to_char(t, 'Mon') || ' ' || lpad(extract(day from t)::text, 2) || ' '
         || to_char(t, 'YYYY') || ' '
         || lpad((case when extract(hour from t)::int % 12 = 0 then 12
                       else extract(hour from t)::int % 12 end)::text, 2)
         || ':' || to_char(t, 'MI') || case when extract(hour from t) < 12 then 'AM' else 'PM' end
  end
$$;

-- CONVERT/CAST to a character type: cut to `length` characters (-1: no limit), padded to it
-- for char(n); date-times in `style` (without one: yyyy-mm-dd hh:mi:ss.mmm); numbers without
-- trailing zeros.
create or replace function tsql.fit(s text, length int, pad boolean) returns bpchar
language sql immutable strict as $$
  select case when length < 0 then s
              when char_length(s) > length then left(s, length)
              when pad then rpad(s, length)
              else s end::bpchar
$$;
create or replace function tsql.to_varchar(v timestamp, style int, length int, pad boolean)
returns bpchar
language sql immutable as $$
  select tsql.fit(coalesce(tsql.format_style(v, style),
                           to_char(v, 'YYYY-MM-DD HH24:MI:SS.MS')), length, pad)
$$;
create or replace function tsql.to_varchar(v bpchar, style int, length int, pad boolean)
returns bpchar
language sql immutable as $$
  select tsql.fit(coalesce(tsql.format_style(tsql.try_datetime(v::text collate "C"), style),
                           format('%s', v)), length, pad)
$$;
create or replace function tsql.to_varchar(v numeric, style int, length int, pad boolean)
returns bpchar
language sql immutable as $$ select tsql.fit(trim_scale(v)::text, length, pad) $$;
create or replace function tsql.to_varchar(v bigint, style int, length int, pad boolean)
returns bpchar
language sql immutable as $$ select tsql.fit(v::text, length, pad) $$;
create or replace function tsql.to_varchar(v integer, style int, length int, pad boolean)
returns bpchar
language sql immutable as $$ select tsql.fit(v::text, length, pad) $$;
create or replace function tsql.to_varchar(v smallint, style int, length int, pad boolean)
returns bpchar
language sql immutable as $$ select tsql.fit(v::text, length, pad) $$;
create or replace function tsql.to_varchar(v double precision, style int, length int,
                                           pad boolean)
returns bpchar
language sql immutable as $$ select tsql.fit(v::text, length, pad) $$;

-- ---- the catalogue ----

-- A stable object id from the name without schema, brackets or case.
create or replace function tsql.object_id(name text) returns int
language plpgsql immutable strict as $$
declare
  s text collate "C" := name;
  b bytea;
  h bigint := 2166136261;
  c int;
begin
  if strpos(s, '.') > 0 then
    s := regexp_replace(s, '^.*\.', '');
  end if;
  if char_length(s) >= 2 and left(s, 1) = '[' and right(s, 1) = ']' then
    s := substr(s, 2, char_length(s) - 2);
  end if;
  b := convert_to(s, 'UTF8');
  for i in 0 .. length(b) - 1 loop
    c := get_byte(b, i);
    if c between 97 and 122 then c := c - 32; end if;
    h := ((h # c) * 16777619) & 4294967295;
  end loop;
  return ((h & 2147483647) | 1)::int;
end $$;

-- xtype, length, prec and scale of a declared SQL Server type.
create or replace function tsql.type_info(declared text, out xtype int, out length int,
                                          out prec int, out scale int)
language plpgsql immutable strict as $$
declare
  t text collate "C" := lower(declared);
  base text collate "C" := substring(t from '^[a-z0-9_]+');
  a int := nullif(substring(t from '\(([0-9]+)'), '')::int;
  b int := nullif(substring(t from '\([0-9]+,([0-9]+)'), '')::int;
  sized boolean := strpos(t, '(') > 0;
begin
  if strpos(t, 'max') > 0 then a := null; end if;
  prec := 0;
  scale := 0;
  select k.x, k.l into xtype, length from (values
    ('image', 34, 16), ('text', 35, 16), ('uniqueidentifier', 36, 16), ('date', 40, 3),
    ('tinyint', 48, 1), ('smallint', 52, 2), ('int', 56, 4), ('smalldatetime', 58, 4),
    ('real', 59, 4), ('money', 60, 8), ('datetime', 61, 8), ('float', 62, 8), ('ntext', 99, 16),
    ('bit', 104, 1), ('decimal', 106, 17), ('numeric', 108, 17), ('smallmoney', 122, 4),
    ('bigint', 127, 8), ('varbinary', 165, 8000), ('varchar', 167, 8000), ('binary', 173, 8000),
    ('char', 175, 8000), ('timestamp', 189, 8), ('nvarchar', 231, 8000), ('nchar', 239, 8000),
    ('datetime2', 42, 8)) k(n, x, l) where k.n = base;
  if xtype is null then
    base := 'varchar';
    xtype := 167;
    length := 8000;
  end if;
  if base in ('char', 'varchar', 'binary', 'varbinary') then
    length := case when a > 0 then a when not sized then
                case when base in ('varchar', 'varbinary') then 8000 else 1 end else -1 end;
  elsif base in ('nchar', 'nvarchar') then
    length := case when a > 0 then a * 2 when not sized then 8000 else -1 end;
  elsif base in ('numeric', 'decimal') then
    prec := coalesce(a, 18);
    scale := coalesce(b, 0);
    length := case when prec <= 9 then 5 when prec <= 19 then 9 when prec <= 28 then 13 else 17 end;
  else
    prec := case base when 'int' then 10 when 'smallint' then 5 when 'tinyint' then 3
                      when 'bigint' then 19 when 'money' then 19 when 'smallmoney' then 10
                      when 'datetime' then 23 when 'smalldatetime' then 16 when 'float' then 53
                      when 'real' then 24 when 'bit' then 1 else 0 end;
    scale := case base when 'money' then 4 when 'smallmoney' then 4 when 'datetime' then 3
                       else 0 end;
  end if;
end $$;

-- The SQL Server type of a column made outside T-SQL, from its PostgreSQL type.
create or replace function tsql.declared_type(type_oid oid, typmod int) returns text
language sql immutable strict as $$
  select case type_oid
    when 'int4'::regtype then 'int' when 'int2'::regtype then 'smallint'
    when 'int8'::regtype then 'bigint' when 'bool'::regtype then 'bit'
    when 'float8'::regtype then 'float' when 'float4'::regtype then 'real'
    when 'numeric'::regtype then
      case when typmod >= 4 then 'numeric(' || ((typmod - 4) >> 16) || ',' || ((typmod - 4) & 65535) || ')'
           else 'numeric' end
    when 'timestamp'::regtype then 'datetime' when 'timestamptz'::regtype then 'datetime'
    when 'date'::regtype then 'datetime' when 'bytea'::regtype then 'image'
    else 'varchar' end
$$;

drop view if exists tsql.sysobjects;
drop view if exists tsql.syscolumns;
drop view if exists tsql.systypes;
drop view if exists tsql.sysdatabases;

create view tsql.systypes as
  select n::bpchar collate tsql.ci as name, x as xtype, u as xusertype, l as length,
         p as prec, s as scale
  from (values
    ('image', 34, 34, 16, 0, 0), ('text', 35, 35, 16, 0, 0), ('uniqueidentifier', 36, 36, 16, 0, 0),
    ('date', 40, 40, 3, 10, 0), ('tinyint', 48, 48, 1, 3, 0), ('smallint', 52, 52, 2, 5, 0),
    ('int', 56, 56, 4, 10, 0), ('smalldatetime', 58, 58, 4, 16, 0), ('real', 59, 59, 4, 24, 0),
    ('money', 60, 60, 8, 19, 4), ('datetime', 61, 61, 8, 23, 3), ('float', 62, 62, 8, 53, 0),
    ('ntext', 99, 99, 16, 0, 0), ('bit', 104, 104, 1, 1, 0), ('decimal', 106, 106, 17, 38, 38),
    ('numeric', 108, 108, 17, 38, 38), ('smallmoney', 122, 122, 4, 10, 4),
    ('bigint', 127, 127, 8, 19, 0), ('varbinary', 165, 165, 8000, 0, 0),
    ('varchar', 167, 167, 8000, 0, 0), ('binary', 173, 173, 8000, 0, 0),
    ('char', 175, 175, 8000, 0, 0), ('timestamp', 189, 189, 8, 0, 0),
    ('nvarchar', 231, 231, 8000, 0, 0), ('nchar', 239, 239, 8000, 0, 0),
    ('sysname', 231, 256, 256, 0, 0)) t(n, x, u, l, p, s);

-- Tables 'U' and views 'V' of schema public, and the procedures the connection registered
-- (the setting tsql.procedures: names joined by ",").
create view tsql.sysobjects as
  select c.relname::bpchar collate tsql.ci as name, tsql.object_id(c.relname) as id,
         (case c.relkind when 'v' then 'V' else 'U' end)::bpchar collate tsql.ci as xtype,
         (case c.relkind when 'v' then 'V' else 'U' end)::bpchar collate tsql.ci as type,
         1 as uid, 0 as parent_obj
    from pg_class c join pg_namespace n on n.oid = c.relnamespace
   where n.nspname = 'public' and c.relkind in ('r', 'p', 'v')
  union all
  select p::bpchar collate tsql.ci, tsql.object_id(p), 'P', 'P', 1, 0
    from unnest(string_to_array(nullif(current_setting('tsql.procedures', true), ''), ',')) p;

create view tsql.syscolumns as
  select a.attname::bpchar collate tsql.ci as name, tsql.object_id(c.relname) as id,
         (i).xtype as xtype, (i).xtype as xusertype, (i).length as length, (i).prec as prec,
         (i).scale as scale, a.colid::int as colid, a.colid::int as colorder,
         case when a.attnotnull then 0 else 1 end as isnullable
    from pg_class c
    join pg_namespace n on n.oid = c.relnamespace
    join lateral (
      select x.*, row_number() over (order by x.attnum) as colid,
             tsql.type_info(coalesce(d.declared, tsql.declared_type(x.atttypid, x.atttypmod))) as i
        from pg_attribute x
        left join tsql.columns d on d.table_name = c.relname::text collate "C"
                                and d.column_name = x.attname::text collate "C"
       where x.attrelid = c.oid and x.attnum > 0 and not x.attisdropped) a on true
   where n.nspname = 'public' and c.relkind in ('r', 'p', 'v');

-- The server's databases but the templates.
create view tsql.sysdatabases as
  select datname::bpchar collate tsql.ci as name, oid::int as dbid, ''::text as filename
    from pg_database where not datistemplate;

)SQL";

}  // namespace

// Returns the full installation script, which can run again over an installed database. The
// schema, collation and tsql.columns use "if not exists", so the stored declared types survive.
// Functions use "create or replace". The four views are dropped before being created, because
// PostgreSQL's create or replace view cannot drop or retype columns. The script's "set local"
// lasts only until the end of the transaction that runs it.
std::string_view PostgresSupportSql() {
  // std::string(kSupportSql) is needed because string_view has no operator+ with a char pointer.
  // The version function is built from kSupportVersion, so the number stored in the database
  // cannot drift from the constant. With 10, the appended body is "select 10". It runs last, so it
  // replaces any version function an earlier script left behind.
  static const std::string sql = std::string(kSupportSql) +
                                 "create or replace function tsql.support_version() returns int\n"
                                 "language sql immutable as $$ select " +
                                 std::to_string(kSupportVersion) + " $$;\n";
  // The view refers to a function-local static that is built once, on the first call. C++ makes
  // that initialization thread-safe, and the view stays valid until program exit. Every call
  // returns the same text.
  return sql;
}

// Returns the number that tsql.support_version() gives in a database that ran this build's script.
// A different number there means the database's objects came from another script.
int PostgresSupportVersion() {
  // Raising the constant changes this value and the appended function together.
  return kSupportVersion;
}

}  // namespace db::tsql
