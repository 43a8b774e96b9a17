# Perl DBI (DBD::ODBC) with output parameters: bind_param_inout on the
# procedures and functions that tests/integration/test_out_params.cpp
# declares (it runs this script after creating them). Run with the DSN as
# the only argument; prints "dbi out params ok".
use strict;
use warnings;
use DBI;

my $dsn = shift @ARGV;
my $dbh = DBI->connect("dbi:ODBC:DSN=$dsn;SBUTF8=yes", undef, undef,
                       {RaiseError => 0, PrintError => 0, AutoCommit => 1})
    or die "connect: $DBI::errstr";
my @failures;

# INOUT: the values come back changed; an input NULL text stays NULL.
my $sth = $dbh->prepare("CALL INOUT_TYPES(?, ?, ?, ?, ?)") or die $dbh->errstr;
my ($i, $vc, $de, $ts, $b) = (21, "x", "1.25", "2024-02-28 10:00:00.5", 1);
$sth->bind_param_inout(1, \$i, 10, {TYPE => DBI::SQL_INTEGER});
$sth->bind_param_inout(2, \$vc, 40, {TYPE => DBI::SQL_VARCHAR});
$sth->bind_param_inout(3, \$de, 20);  # DBD::ODBC asks the driver for the type and scale
$sth->bind_param_inout(4, \$ts, 40, {TYPE => DBI::SQL_TYPE_TIMESTAMP});
$sth->bind_param_inout(5, \$b, 5, {TYPE => DBI::SQL_INTEGER});
$sth->execute or push @failures, "INOUT_TYPES: " . $sth->errstr;
push @failures, "INOUT int $i" unless $i == 42;
push @failures, "INOUT varchar $vc" unless $vc eq "<x>";
push @failures, "INOUT decimal $de" unless $de == 2.75;
push @failures, "INOUT timestamp $ts" unless $ts =~ /^2024-02-29 10:00:00\.5/;
push @failures, "INOUT boolean $b" unless $b == 0;
$vc = undef;
$sth->execute or push @failures, "INOUT_TYPES with NULL: " . $sth->errstr;
push @failures, "INOUT NULL came back as '$vc'" if defined $vc;
push @failures, "INOUT int after NULL $i" unless $i == 84;

# OUT between two IN parameters.
my $total;
my $add = $dbh->prepare("CALL ADD_INTO(?, ?, ?)") or die $dbh->errstr;
$add->bind_param(1, 5);
$add->bind_param_inout(2, \$total, 10, {TYPE => DBI::SQL_INTEGER});
$add->bind_param(3, "abcd");
$add->execute or push @failures, "ADD_INTO: " . $add->errstr;
push @failures, "ADD_INTO total " . (defined $total ? $total : 'NULL') unless defined $total && $total == 9;

# A function's return value.
my $greeting;
my $fn = $dbh->prepare("?=CALL GREET(?)") or die $dbh->errstr;
$fn->bind_param_inout(1, \$greeting, 40, {TYPE => DBI::SQL_VARCHAR});
$fn->bind_param(2, "perl");
$fn->execute or push @failures, "GREET: " . $fn->errstr;
push @failures, "GREET returned " . (defined $greeting ? $greeting : 'NULL')
    unless defined $greeting && $greeting eq "hello perl";

$_->finish for $sth, $add, $fn;
$dbh->disconnect;
print "$_\n" for @failures;
print @failures ? scalar(@failures) . " mismatches\n" : "dbi out params ok\n";
