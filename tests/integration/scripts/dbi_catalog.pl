#!/usr/bin/perl
# Perl DBI (DBD::ODBC) over the schema that the integration test created
# (tables PARENT, CHILD and FLAGS). Run with the DSN and the schema name;
# prints every mismatch, then "catalog ok" when there was none.
use strict;
use warnings;
use DBI;

my ($dsn, $schema) = @ARGV;
my $dbh = DBI->connect("dbi:ODBC:DSN=$dsn", undef, undef, {RaiseError => 1, PrintError => 0, AutoCommit => 1});
my @failures;

sub check {
    my ($what, $got, $want) = @_;
    push @failures, "$what: got '$got', want '$want'" unless $got eq $want;
}

# One text per row: the named fields joined by ':', rows joined by ','.
sub rows {
    my ($sth, @fields) = @_;
    my $all = $sth->fetchall_arrayref({});
    return join(',', map { my $r = $_; join(':', map { defined $r->{$_} ? $r->{$_} : 'NULL' } @fields) } @$all);
}

check('ping', $dbh->ping ? 1 : 0, 1);

check('table_info', rows($dbh->table_info(undef, $schema, '%', 'TABLE'), qw(TABLE_SCHEM TABLE_NAME TABLE_TYPE)),
      "$schema:CHILD:TABLE,$schema:FLAGS:TABLE,$schema:PARENT:TABLE");
# DBD::ODBC passes no catalog name to a driver without catalogs: the
# enumerations of schemas and table types come with a null one.
my $schemas = rows($dbh->table_info('', '%', ''), qw(TABLE_CAT TABLE_SCHEM TABLE_NAME));
check('table_info schemas', ($schemas =~ /(?:^|,)NULL:\Q$schema\E:NULL(?:,|$)/) ? 'listed' : $schemas, 'listed');
check('table_info types', rows($dbh->table_info('', '', '', '%'), qw(TABLE_TYPE)), 'SYNONYM,SYSTEM TABLE,TABLE,VIEW');

check('column_info', rows($dbh->column_info(undef, $schema, 'PARENT', '%'), qw(COLUMN_NAME DATA_TYPE TYPE_NAME)),
      'ID:4:INTEGER,NAME:12:VARCHAR,FLAG:-7:BOOLEAN');
check('column_info lobs', rows($dbh->column_info(undef, $schema, 'CHILD', '%'), qw(COLUMN_NAME DATA_TYPE)),
      'CID:4,PID:4,NOTE:-1,DATA:-4,V:3');

check('primary_key_info', rows($dbh->primary_key_info(undef, $schema, 'PARENT'), qw(COLUMN_NAME KEY_SEQ PK_NAME)),
      'ID:1:PARENT_PK');

# DBD::ODBC gives the driver's (ODBC's) column names.
my $fk = $dbh->foreign_key_info(undef, $schema, 'PARENT', undef, undef, undef);
check('foreign_key_info', rows($fk, qw(PKTABLE_NAME PKCOLUMN_NAME FKTABLE_NAME FKCOLUMN_NAME FK_NAME)),
      'PARENT:ID:CHILD:PID:CHILD_PARENT_FK');

$dbh->disconnect;
print "MISMATCH $_\n" for @failures;
exit 1 if @failures;
print "catalog ok\n";
