#!/usr/bin/perl
# The benchmark database: 50 groups (10 top-level groups of 4 subgroups each)
# holding 10,000 entries, every 50th with an attachment, written by File::KeePass
# from one object as version 1 and as KDBX 3 with the same password and rounds.
#
#   kdb_bench_db.pl OUT.kdb OUT.kdbx ROUNDS
use strict;
use warnings;
use File::KeePass;

my ($kdb, $kdbx, $rounds) = @ARGV;
die "usage: $0 OUT.kdb OUT.kdbx ROUNDS\n" unless $kdb && $kdbx && $rounds;
srand(1);
my $db = File::KeePass->new;
my @groups;
for my $top (1 .. 10) {
    my $g = $db->add_group({title => "Group $top"});
    push @groups, $g;
    push @groups, $db->add_group({title => "Group $top.$_", group => $g}) for 1 .. 4;
}
for my $n (1 .. 10_000) {
    $db->add_entry({
        title    => "Entry $n at example site",
        username => "user$n\@example.org",
        password => join('', map { chr(33 + int(rand(94))) } 1 .. 20),
        url      => "https://login.example$n.org/account",
        comment  => "Notes of entry $n: " . ('recovery code ' x 4),
        group    => $groups[$n % @groups],
        ($n % 50 == 0 ? (binary => {"file$n.bin" => join('', map { chr(int(rand(256))) } 1 .. 512)}) : ()),
    });
}
$db->save_db($kdb, 'bench password', {rounds => $rounds});
$db->save_db($kdbx, 'bench password', {rounds => $rounds});
