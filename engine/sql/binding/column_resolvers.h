// The column resolvers clause binding hands to the type checker: each binds a column node of a tree
// to a field of a source table or to a result column of a query.
#pragma once

#include <string_view>

#include "engine/expr/expression_verifier.h"

namespace korvel {

class TDataQuery;
class TExpressionVerifier;

// Among the query's source tables (TDataQuery::FindColumnTable): the node gets its source table, the
// table's correlation name, the field number and the field's type, subtype, value size and scale.
// LASTAUTOINC() and IDENT_CURRENT() tables become tables of the query's function-table list. The
// sub-query node of an IN resolves to the sub-query's first result column (ResolveSubQueryColumn).
class TSourceColumnResolver : public IColumnResolver {
public:
    explicit TSourceColumnResolver(TDataQuery& query) : query_(query) {}
    bool ResolveColumn(TExpToken& column) override;
    IExpressionSource* CreateAutoIncSource(std::string_view tableName) override;

protected:
    TDataQuery& query_;
};

// The first pass over HAVING: only columns inside an aggregate are bound in the source tables; every
// other column is accepted as it stands (the second pass binds it among the result columns).
class THavingSourceColumnResolver : public TSourceColumnResolver {
public:
    using TSourceColumnResolver::TSourceColumnResolver;
    bool ResolveColumn(TExpToken& column) override;
};

// Among the query's result columns by name (TDataQuery::FindResultField): the node gets the result
// column's position as its field number and its result type, subtype, size and scale.
class TResultColumnResolver : public IColumnResolver {
public:
    explicit TResultColumnResolver(TDataQuery& query) : query_(query) {}
    bool ResolveColumn(TExpToken& column) override;

private:
    TDataQuery& query_;
};

// Installs a resolver on the type checker for a scope and removes it again, also when a check raises.
class TResolverScope {
public:
    TResolverScope(TExpressionVerifier& verifier, IColumnResolver* resolver) : verifier_(verifier) {
        verifier_.SetColumnResolver(resolver);
    }
    ~TResolverScope() { verifier_.SetColumnResolver(nullptr); }
    TResolverScope(const TResolverScope&) = delete;
    TResolverScope& operator=(const TResolverScope&) = delete;

private:
    TExpressionVerifier& verifier_;
};

}  // namespace korvel
